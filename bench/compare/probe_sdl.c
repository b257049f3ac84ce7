/* Preloaded into ffplay by bench/compare: counts the frames ffplay presents on screen.
 *
 * ffplay presents once per video frame it shows (and again only when the window needs a
 * redraw, which does not happen in a window nobody touches), so presents are frames shown. The
 * renderer SDL picked is written beside the counter file, because it decides where the scaling
 * work goes (the software renderer scales on the CPU, as our raster window does). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "probe_common.h"

typedef struct SDL_Renderer SDL_Renderer;
typedef struct SDL_Window SDL_Window;
typedef struct {
    const char* name;
    uint32_t flags;
    uint32_t num_texture_formats;
    uint32_t texture_formats[16];
    int max_texture_width;
    int max_texture_height;
} ProbeRendererInfo; /* SDL_RendererInfo of SDL 2 */

static volatile int64_t* slots;
static int mapped;

static volatile int64_t* probe(void) {
    if (!mapped) {
        mapped = 1;
        slots = probe_map();
    }
    return slots;
}

__attribute__((visibility("default"))) void SDL_RenderPresent(SDL_Renderer* renderer) {
    static void (*real)(SDL_Renderer*);
    if (!real)
        real = (void (*)(SDL_Renderer*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    const int64_t start = probe_clock_ns(CLOCK_MONOTONIC);
    real(renderer);
    volatile int64_t* s = probe();
    if (!s)
        return;
    s[PROBE_PAINT_NS] += probe_clock_ns(CLOCK_MONOTONIC) - start;
    s[PROBE_PAINTS] += 1;
    s[PROBE_FRAMES] += 1;
    if (!s[PROBE_FIRST_NS])
        s[PROBE_FIRST_NS] = probe_clock_ns(CLOCK_REALTIME);
    static int (*output_size)(SDL_Renderer*, int*, int*);
    if (!output_size)
        output_size =
            (int (*)(SDL_Renderer*, int*, int*))dlsym(RTLD_DEFAULT, "SDL_GetRendererOutputSize");
    int w = 0, h = 0;
    if (output_size && output_size(renderer, &w, &h) == 0) {
        s[PROBE_VIEW_W] = w;
        s[PROBE_VIEW_H] = h;
        s[PROBE_WINDOW_W] = w;
        s[PROBE_WINDOW_H] = h;
    }
}

__attribute__((visibility("default"))) SDL_Renderer* SDL_CreateRenderer(SDL_Window* window,
                                                                        int index, uint32_t flags) {
    static SDL_Renderer* (*real)(SDL_Window*, int, uint32_t);
    if (!real)
        real =
            (SDL_Renderer * (*)(SDL_Window*, int, uint32_t)) dlsym(RTLD_NEXT, "SDL_CreateRenderer");
    SDL_Renderer* renderer = real(window, index, flags);
    const char* path = getenv("TESSA_COMPARE_PROBE");
    int (*info)(SDL_Renderer*, ProbeRendererInfo*) =
        (int (*)(SDL_Renderer*, ProbeRendererInfo*))dlsym(RTLD_DEFAULT, "SDL_GetRendererInfo");
    if (renderer && path && info) {
        ProbeRendererInfo i;
        memset(&i, 0, sizeof i);
        char name[4096];
        snprintf(name, sizeof name, "%s.info", path);
        FILE* f = fopen(name, "w");
        if (f && info(renderer, &i) == 0)
            fprintf(f, "renderer=%s\n", i.name ? i.name : "?");
        if (f)
            fclose(f);
    }
    return renderer;
}
