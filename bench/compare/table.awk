#!/usr/bin/awk -f
# Prints the table of bench/compare/run from the cases' result files (key=value lines; "a_" and
# "b_" snapshots taken at the start and the end of the measured window). The files come in
# groups of `repeat` runs of one case, ours then the peer's, in the order of the scenarios; each
# figure in the table is the median over a group.

FNR == 1 { n++; file[n] = FILENAME }
{
    eq = index($0, "=")
    if (eq > 0)
        v[n, substr($0, 1, eq - 1)] = substr($0, eq + 1)
}

function has(i, key) { return ((i, key) in v) && v[i, key] != "" }
function val(i, key) { return has(i, key) ? v[i, key] + 0 : 0 }
function delta(i, key) { return val(i, "b_" key) - val(i, "a_" key) }
function ok(i) { return !has(i, "failed") && has(i, "a_ns") && has(i, "b_ns") }

# The figures of run i, into fig[i, name]; a missing figure stays unset.
function figures(i, recording,   window, shown, written, cpu) {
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
    fig[i, "cpu"] = cpu
    if (val(i, "b_probe0") == 1)
        fig[i, "shown"] = shown
    if (recording) {
        if (has(i, "written_window"))
            fig[i, "written"] = val(i, "written_window")
        written = fig[i, "written"]
        if (val(i, "video_s") > 0 && has(i, "written"))
            fig[i, "filefps"] = val(i, "written") / val(i, "video_s")
        if (written > 0)
            fig[i, "cpu100"] = cpu / written * 100
    } else if (shown > 0) {
        fig[i, "cpu100"] = cpu / shown * 100
    }
    if (has(i, "rss_kb"))
        fig[i, "rss"] = val(i, "rss_kb") / 1024
    if (val(i, "b_probe3") > 0 && has(i, "launch_ns"))
        fig[i, "first"] = (val(i, "b_probe3") - val(i, "launch_ns")) / 1e9
    if (shown > 0) {
        fig[i, "main"] = (val(i, "b_main_ns") - val(i, "a_main_ns")) / 1e6 / shown
        if (delta(i, "probe1") > 0)
            fig[i, "paint"] = delta(i, "probe4") / 1e6 / delta(i, "probe1")
    }
}

# The median of figure `name` over the runs first .. first + repeat - 1, into fig[group, name]
# with group = "g" first; runs without the figure are left out.
function median(first, name,   k, m, x, j, t, list) {
    m = 0
    for (k = first; k < first + repeat; k++)
        if ((k, name) in fig)
            list[++m] = fig[k, name]
    if (m == 0)
        return
    for (j = 2; j <= m; j++) {
        x = list[j]
        for (t = j - 1; t >= 1 && list[t] > x; t--)
            list[t + 1] = list[t]
        list[t + 1] = x
    }
    fig["g" first, name] = m % 2 ? list[(m + 1) / 2] : (list[m / 2] + list[m / 2 + 1]) / 2
}

function cell(i, name, format) {
    return ((i, name) in fig) ? sprintf(format, fig[i, name]) : "—"
}

function row(label, name, format, ours, peer,   a, b, ratio) {
    a = cell(ours, name, format)
    b = cell(peer, name, format)
    ratio = "—"
    if ((ours, name) in fig && (peer, name) in fig && fig[peer, name] != 0)
        ratio = sprintf("%.2f", fig[ours, name] / fig[peer, name])
    printf "  %-44s %10s %10s %10s\n", label, a, b, ratio
}

function scenario(title, peerName, first, peerFirst, recording,   k, i, f, names, ours, peer) {
    for (k = first; k < first + repeat; k++)
        figures(k, recording)
    for (k = peerFirst; k < peerFirst + repeat; k++)
        figures(k, recording)
    f = split("window produced rate dequeued lost shown written filefps cpu cpu100 rss first main " \
              "paint", names, " ")
    for (k = 1; k <= f; k++) {
        median(first, names[k])
        median(peerFirst, names[k])
    }
    ours = "g" first
    peer = "g" peerFirst
    print ""
    printf "%s\n", title
    printf "  %-44s %10s %10s %10s\n", "", "ours", peerName, "ours/" peerName
    row("measured window, s", "window", "%.1f", ours, peer)
    row("frames produced by the device", "produced", "%d", ours, peer)
    row("  per second (30 unless the process starved)", "rate", "%.2f", ours, peer)
    row("frames dequeued", "dequeued", "%d", ours, peer)
    row("frames lost at the device (not taken)", "lost", "%d", ours, peer)
    if (recording) {
        row("frames written (ffprobe)", "written", "%d", ours, peer)
        row("frames per second of the file (whole file)", "filefps", "%.2f", ours, peer)
        row("frames shown while recording", "shown", "%d", ours, peer)
        row("CPU s per 100 frames written", "cpu100", "%.3f", ours, peer)
    } else {
        row("frames shown", "shown", "%d", ours, peer)
        row("CPU s per 100 frames shown", "cpu100", "%.3f", ours, peer)
    }
    row("peak resident memory, MiB", "rss", "%.1f", ours, peer)
    if (!recording) {
        row("start to first frame on screen, s", "first", "%.3f", ours, peer)
        row("main (GUI) thread busy, ms per frame shown", "main", "%.2f", ours, peer)
        row("  of it painting the frame, ms (wall)", "paint", "%.2f", ours, peer)
    } else {
        row("main (GUI) thread busy, ms per frame shown", "main", "%.2f", ours, "none")
    }
    for (k = first; k < peerFirst + repeat; k++)
        if (has(k, "failed"))
            printf "  %s, run %d failed: %s\n", k < peerFirst ? "ours" : peerName,
                (k - first) % repeat + 1, v[k, "failed"]
}

END {
    if (repeat < 1)
        repeat = 1
    printf "bench/compare: %d processor(s), %s s windows, ffplay renderer %s", cpus, seconds,
        renderer
    for (f = 1; f <= n; f++)
        if (has(f, "info_renderer")) {
            printf " (SDL: %s)", v[f, "info_renderer"]
            break
        }
    printf "\n"
    if (load_start != "")
        printf "machine load average (1, 5, 15 min) %s at the start, %s at the end\n",
            load_start, load_end
    count = split(cases, list, ",")
    i = 1
    for (c = 1; c <= count; c++) {
        if (list[c] == "view720")
            scenario("Viewing 1280 × 720 MJPEG 30 fps, window 1240 × 830", "ffplay", i,
                     i + repeat, 0)
        else if (list[c] == "view1080")
            scenario("Viewing 1920 × 1080 MJPEG 30 fps, window 1240 × 830", "ffplay", i,
                     i + repeat, 0)
        else if (list[c] == "rec1080")
            scenario("Recording 1920 × 1080 MJPEG 30 fps to H.264/MP4 (ours also shows it)",
                     "ffmpeg", i, i + repeat, 1)
        i += 2 * repeat
    }
    if (repeat > 1)
        printf "\nEach figure is the median of %d runs.\n", repeat
}
