#!/usr/bin/awk -f
# Prints the table of bench/compare/run from the cases' result files (key=value lines; "a_" and
# "b_" snapshots taken at the start and the end of the measured window; "case" and "rep" name the
# run). Each figure in the table is the median over the runs of a side, with its minimum and
# maximum beneath when there was more than one run; runs that lost frames are named below.

{
    eq = index($0, "=")
    if (eq > 0)
        raw[FILENAME, substr($0, 1, eq - 1)] = substr($0, eq + 1)
}
FNR == 1 { files[++nfiles] = FILENAME }

function has(i, key) { return ((i, key) in v) && v[i, key] != "" }
function val(i, key) { return has(i, key) ? v[i, key] + 0 : 0 }
function delta(i, key) { return val(i, "b_" key) - val(i, "a_" key) }
function ok(i) { return !has(i, "failed") && has(i, "a_ns") && has(i, "b_ns") }

# The figures of run i, into fig[i, name]; a missing figure stays unset.
function figures(i, recording,   window, shown, written, cpu, xcpu) {
    # The limit: processor time per frame of decoding and encoding alone, from its own tool.
    if (v[i, "case"] ~ /-limit$/) {
        if (has(i, "limit_cpu100"))
            fig[i, "cpu100"] = val(i, "limit_cpu100")
        return
    }
    if (!ok(i))
        return
    window = (val(i, "b_ns") - val(i, "a_ns")) / 1e9
    fig[i, "window"] = window
    fig[i, "produced"] = delta(i, "produced")
    if (window > 0)
        fig[i, "rate"] = fig[i, "produced"] / window
    fig[i, "dequeued"] = delta(i, "dequeued")
    fig[i, "lost"] = delta(i, "overwritten") + delta(i, "dropped")
    shown = delta(i, "probe2")
    cpu = (val(i, "b_ticks") - val(i, "a_ticks")) / clk_tck
    # The X server's time over the window is the side's too: it draws what the side shows.
    xcpu = has(i, "b_xticks") ? (val(i, "b_xticks") - val(i, "a_xticks")) / clk_tck : 0
    fig[i, "cpu"] = cpu
    cpu += xcpu
    if (val(i, "b_probe0") == 1)
        fig[i, "shown"] = shown
    if (recording) {
        if (has(i, "written_window"))
            fig[i, "written"] = val(i, "written_window")
        written = fig[i, "written"]
        if (val(i, "video_s") > 0 && has(i, "written"))
            fig[i, "filefps"] = val(i, "written") / val(i, "video_s")
        if (written > 0) {
            fig[i, "cpu100"] = cpu / written * 100
            fig[i, "own100"] = (cpu - xcpu) / written * 100
            fig[i, "x100"] = xcpu / written * 100
        }
        # Frames the device handed out that the file does not hold. Ours: from the moment the
        # recorder confirmed (seen within 50 ms) to the stop click; ffmpeg, whose file holds
        # every frame from its start: over its whole life.
        if (has(i, "rec_start_dequeued") && has(i, "written_window"))
            fig[i, "missing"] = val(i, "b_dequeued") - val(i, "rec_start_dequeued") - written
        else if (has(i, "end_dequeued") && has(i, "written"))
            fig[i, "missing"] = val(i, "end_dequeued") - val(i, "written")
        else if (has(i, "written_window"))
            fig[i, "missing"] = fig[i, "dequeued"] - written
    } else if (shown > 0) {
        fig[i, "cpu100"] = cpu / shown * 100
        fig[i, "own100"] = (cpu - xcpu) / shown * 100
        fig[i, "x100"] = xcpu / shown * 100
    }
    if (has(i, "rss_kb"))
        fig[i, "rss"] = val(i, "rss_kb") / 1024
    if (val(i, "b_probe3") > 0 && has(i, "launch_ns"))
        fig[i, "first"] = (val(i, "b_probe3") - val(i, "launch_ns")) / 1e9
    else if (has(i, "first_ns") && has(i, "launch_ns"))
        fig[i, "first"] = (val(i, "first_ns") - val(i, "launch_ns")) / 1e9
    if (shown > 0 && (!recording || side[i] == "ours")) {
        fig[i, "main"] = (val(i, "b_main_ns") - val(i, "a_main_ns")) / 1e6 / shown
        if (!recording && delta(i, "probe1") > 0)
            fig[i, "paint"] = delta(i, "probe4") / 1e6 / delta(i, "probe1")
    }
}

# Median, minimum and maximum of figure `name` over the runs of side `s`, into
# st[s, name, "med" | "min" | "max"]; runs without the figure are left out.
function stats(s, name,   r, m, x, j, t, list) {
    m = 0
    for (r = 1; r <= runs[s]; r++)
        if ((run[s, r], name) in fig)
            list[++m] = fig[run[s, r], name]
    if (m == 0)
        return
    for (j = 2; j <= m; j++) {
        x = list[j]
        for (t = j - 1; t >= 1 && list[t] > x; t--)
            list[t + 1] = list[t]
        list[t + 1] = x
    }
    st[s, name, "med"] = m % 2 ? list[(m + 1) / 2] : (list[m / 2] + list[m / 2 + 1]) / 2
    st[s, name, "min"] = list[1]
    st[s, name, "max"] = list[m]
    st[s, name, "n"] = m
}

function cell(s, name, format) {
    return ((s, name, "med") in st) ? sprintf(format, st[s, name, "med"]) : "—"
}

function range(s, name, format) {
    if (!((s, name, "med") in st) || st[s, name, "n"] < 2)
        return ""
    return sprintf(format "–" format, st[s, name, "min"], st[s, name, "max"])
}

function ratio(a, b, name) {
    if ((a, name, "med") in st && (b, name, "med") in st && st[b, name, "med"] != 0)
        return sprintf("%.2f", st[a, name, "med"] / st[b, name, "med"])
    return "—"
}

# One figure: the median of every side, each peer followed by ours / that peer; beneath, when
# the sides had more than one run, the minimum and maximum.
function row(label, name, format, noRatio,   k, line, spread, any, r) {
    line = sprintf("  %-50s %12s", label, cell(sides[1], name, format))
    r = range(sides[1], name, format)
    any = r != ""
    spread = sprintf("  %-50s %12s", "    min–max", r)
    for (k = 2; k <= nsides; k++) {
        line = line sprintf(" %14s %8s", cell(sides[k], name, format),
                            noRatio ? "" : ratio(sides[1], sides[k], name))
        r = range(sides[k], name, format)
        any = any || r != ""
        spread = spread sprintf(" %14s %8s", r, "")
    }
    print line
    if (any)
        print spread
}

function scenario(title, scen, recording, peerList,   k, r, f, names, head, i, s, lost, miss,
                  fps) {
    nsides = split("ours " peerList, sides, " ")
    for (k = 1; k <= nsides; k++) {
        s = scen "-" sides[k]
        if (k == 1)
            label[k] = "ours"
        else if (sides[k] == "peer")
            label[k] = recording ? "ffmpeg" : "ffplay"
        else if (sides[k] == "peerlow")
            label[k] = "ffplay-lowres1"
        else if (sides[k] == "limit")
            label[k] = "limit"
        else
            label[k] = "ffmpeg+show"
        sides[k] = s
        for (r = 1; r <= runs[s]; r++)
            figures(run[s, r], recording)
    }
    f = split("window produced rate dequeued lost missing shown written filefps cpu cpu100 own100 " \
              "x100 rss " \
              "first main paint", names, " ")
    for (k = 1; k <= nsides; k++)
        for (i = 1; i <= f; i++)
            stats(sides[k], names[i])
    print ""
    print title
    head = sprintf("  %-50s %12s", "", label[1])
    for (k = 2; k <= nsides; k++)
        head = head sprintf(" %14s %8s", label[k], "ours/it")
    print head
    row("measured window, s", "window", "%.1f")
    row("frames produced by the device", "produced", "%d")
    row("  per second (nominal unless the process starved)", "rate", "%.2f", 1)
    row("frames dequeued", "dequeued", "%d")
    row("frames lost at the device (not taken)", "lost", "%d", 1)
    if (recording) {
        row("frames written (ffprobe; ffmpeg: encoded)", "written", "%d")
        row("frames dequeued but not written (±3)", "missing", "%d", 1)
        row("frames per second of the file (whole file)", "filefps", "%.2f")
        row("frames shown while recording", "shown", "%d")
        row("CPU s per 100 frames written, with the X server", "cpu100", "%.3f")
    } else {
        row("frames shown", "shown", "%d")
        row("CPU s per 100 frames shown, with the X server", "cpu100", "%.3f")
    }
    row("  the process alone", "own100", "%.3f")
    row("  the X server alone", "x100", "%.3f")
    row("peak resident memory, MiB", "rss", "%.1f")
    if (recording)
        row("start to first frame shown (ffmpeg: encoded), s", "first", "%.3f")
    else
        row("start to first frame on screen, s", "first", "%.3f")
    row("main (GUI) thread busy, ms per frame shown", "main", "%.2f")
    if (!recording)
        row("  of it painting the frame, ms (wall)", "paint", "%.2f")
    for (k = 2; k <= nsides; k++)
        if ((sides[k], "view") in viewOf && sides[k] !~ /^rec.*-peer$/)
            printf "  %s showed the picture in %s, the size of our live view\n", label[k],
                viewOf[sides[k], "view"]
    # Every run that failed, lost frames or starved, by name.
    for (k = 1; k <= nsides; k++) {
        s = sides[k]
        for (r = 1; r <= runs[s]; r++) {
            i = run[s, r]
            if (has(i, "failed")) {
                printf "  %s, run %d failed: %s\n", label[k], v[i, "rep"], v[i, "failed"]
                continue
            }
            lost = 0
            if ((i, "lost") in fig)
                lost = fig[i, "lost"]
            miss = 0
            if ((i, "missing") in fig)
                miss = fig[i, "missing"]
            if (lost > 0 || miss > 3)
                printf "  LOST FRAMES: %s, run %d: %d at the device, %d between the device and " \
                       "the file\n", label[k], v[i, "rep"], lost, (miss > 0 ? miss : 0)
            fps = val(i, "fps")
            if ((i, "rate") in fig && fps > 0 && fig[i, "rate"] < 0.97 * fps)
                printf "  starved: %s, run %d: the device made %.2f frames per second of %d\n",
                    label[k], v[i, "rep"], fig[i, "rate"], fps
        }
    }
}

END {
    # Index the runs by side ("view1080-ours") in the order the files came.
    for (f = 1; f <= nfiles; f++) {
        name = files[f]
        for (key in raw) {
            split(key, part, SUBSEP)
            if (part[1] == name)
                v[f, part[2]] = raw[key]
        }
        s = v[f, "case"]
        if (s == "")
            continue
        run[s, ++runs[s]] = f
        side[f] = s ~ /-ours$/ ? "ours" : "peer"
        if (!((s, "view") in viewOf) && v[f, "view"] != "" && s !~ /-ours$/)
            viewOf[s, "view"] = v[f, "view"]
    }
    printf "bench/compare: %d processor(s), %s s windows, ffplay renderer %s", cpus, seconds,
        renderer
    for (f = 1; f <= nfiles; f++)
        if (has(f, "info_renderer")) {
            printf " (SDL: %s)", v[f, "info_renderer"]
            break
        }
    printf "\n"
    if (load_start != "")
        printf "machine load average (1, 5, 15 min) %s at the start, %s at the end\n",
            load_start, load_end
    count = split(cases, list, ",")
    for (c = 1; c <= count; c++) {
        if (list[c] == "view720")
            scenario("Viewing 1280 × 720 MJPEG 30 fps, window 1240 × 830", "view720", 0,
                     "peer peerlow")
        else if (list[c] == "view1080")
            scenario("Viewing 1920 × 1080 MJPEG 30 fps, window 1240 × 830", "view1080", 0,
                     "peer peerlow")
        else if (list[c] == "view1944")
            scenario("Viewing 2592 × 1944 MJPEG 15 fps, window 1240 × 830", "view1944", 0,
                     "peer peerlow")
        else if (list[c] == "rec720")
            scenario("Recording 1280 × 720 MJPEG 30 fps to H.264/MP4 (ours also shows it)",
                     "rec720", 1, "peer peershow limit")
        else if (list[c] == "rec1080")
            scenario("Recording 1920 × 1080 MJPEG 30 fps to H.264/MP4 (ours also shows it)",
                     "rec1080", 1, "peer peershow limit")
        else if (list[c] == "rec1944")
            scenario("Recording 2592 × 1944 MJPEG 15 fps to H.264/MP4 (ours also shows it)",
                     "rec1944", 1, "peer peershow limit")
    }
    if (repeat > 1)
        printf "\nEach figure is the median of %d runs, the minimum and maximum beneath it.\n",
            repeat
}
