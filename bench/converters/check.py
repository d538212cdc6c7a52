#!/usr/bin/env python3
"""Reads bench_converters' JSON output (--benchmark_format=json or --benchmark_out) and prints
every converter beside its copy reference, the ratio, the target and PASS or FAIL.

Targets: a one-channel converter moves at least half as many bytes per second as BM_Copy of its
output size; a two- or four-channel converter at least a fifth. The one-channel 16-bit receive
into single complex moves at least twice what VOLK's volk_16ic_convert_32fc does.

Beside each converter stands its share of the machine's bound: the converter's time per call
against the longer of reading the bytes it touches (BM_CacheRead of that size) and copying its
output (BM_Copy of that size), both measured in the same run. The summary gives the median
share, how many rows fall below 0.7 and the lowest rows.

And its ceiling: the ratio it would reach if it took no longer than
reading, with nothing else, as many bytes as it touches per call (the frame and the model's
arrays together; BM_CacheRead of that size). It is an estimate of the best the caches allow,
not a proof: a converter whose bytes exceed the L1 cache may keep a little of them there between
calls and come out a few percent above it. A missed target above the ceiling is marked
"FAIL (ceiling)". Such a row still counts as missed.

With repetitions (--benchmark_repetitions=N) each benchmark counts with the median of its runs,
or with its best run under --best. Exit status: 0 all targets met (or --report-only and the table
is complete), 1 a target missed, 2 benchmarks missing or failed.
"""

import argparse
import json
import statistics
import sys

FRAME = 4096
ELEMENTS = {"int8": 1, "int16": 2, "int32": 4, "single": 4, "double": 8}
FORMS = ("complex", "pair")
CHANNELS = (1, 2, 4)
TRANSMIT_CHANNELS = (1, 2)  # libusrp opens at most two transmit channels
VOLK_REFERENCE = "BM_Volk/16ic_convert_32fc"
VOLK_RIVAL = "BM_Receive/single/complex/16/1"


def converters():
    """(name, output bytes per call, bytes touched per call, channels) of every converter
    benchmark. A receive pass touches every cache line of the frame whatever its channel, and
    writes the arrays; a transmit pass reads the arrays and, with several channels, reads and
    writes every line of the frame (one channel writes the whole frame)."""
    for element, size in ELEMENTS.items():
        arrays = FRAME * 2 * size
        for form in FORMS:
            for bits in (16, 8):
                for channels in CHANNELS:
                    frame = FRAME * channels * 2 * bits // 8
                    yield (f"BM_Receive/{element}/{form}/{bits}/{channels}",
                           arrays, frame + arrays, channels)
            for channels in TRANSMIT_CHANNELS:
                yield (f"BM_Transmit/{element}/{form}/{channels}",
                       FRAME * 4, arrays + FRAME * channels * 4, channels)


def by_size(name):
    """Sort key: family, then size in bytes where the name ends in one."""
    family, _, last = name.partition("/")
    return family, int(last) if last.isdigit() else 0, name


def load(path, best):
    with (sys.stdin if path == "-" else open(path)) as stream:
        data = json.load(stream)
    runs, failed = {}, set()
    for bench in data.get("benchmarks", []):
        if bench.get("run_type", "iteration") != "iteration":
            continue
        name = bench.get("run_name", bench["name"])
        if bench.get("error_occurred"):
            failed.add(name)
            continue
        runs.setdefault(name, []).append(bench["bytes_per_second"])
    pick = max if best else statistics.median
    return {name: pick(values) for name, values in runs.items()}, failed, data.get("context", {})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json", nargs="?", default="-", help="benchmark JSON file (default stdin)")
    parser.add_argument("--best", action="store_true", help="best run instead of the median")
    parser.add_argument("--report-only", action="store_true",
                        help="print the table; fail only when benchmarks are missing")
    args = parser.parse_args()

    rates, failed, context = load(args.json, args.best)
    missing = []

    def rate(name):
        if name not in rates:
            missing.append(name)
            return None
        return rates[name]

    gbs = lambda value: f"{value / 1e9:8.2f}" if value is not None else "       -"
    print(f"{'converter':34} {'GB/s':>8}  {'reference':22} {'GB/s':>8} {'ratio':>6} "
          f"{'target':>6} {'ceiling':>7} {'bound':>6}  result")
    misses = passes = capped = 0
    shares = []
    rows = [(name, f"BM_Copy/{size}", 0.5 if channels == 1 else 0.2, size, touched)
            for name, size, touched, channels in converters()]
    rows.append((VOLK_RIVAL, VOLK_REFERENCE, 2.0, None, None))
    for name, reference, target, size, touched in rows:
        value, base = rate(name), rate(reference)
        # Optional: only x86 builds have the cache read references.
        read = rates.get(f"BM_CacheRead/{touched}") if touched else None
        ceiling = share = None
        if value is None or base is None or base <= 0:
            verdict, ratio = ("FAILED" if name in failed or reference in failed else "MISSING"), None
        else:
            ratio = value / base
            if read:
                ceiling = read * size / touched / base
                # The bound in output bytes per second: the slower of reading and copying.
                share = value / min(read * size / touched, base)
                shares.append((share, name))
            verdict = "PASS" if ratio >= target else "FAIL"
            if verdict == "FAIL" and ceiling is not None and ceiling < target:
                verdict = "FAIL (ceiling)"
                capped += 1
            misses += verdict != "PASS"
            passes += verdict == "PASS"
        shown = f"{ratio:6.2f}" if ratio is not None else "     -"
        roof = f"{ceiling:7.2f}" if ceiling is not None else "      -"
        bound = f"{share:6.2f}" if share is not None else "     -"
        print(f"{name:34} {gbs(value)}  {reference:22} {gbs(base)} {shown} {target:6.2f} "
              f"{roof} {bound}  {verdict}")

    print()
    references = (n for n in rates if n.startswith(("BM_CacheRead", "BM_Copy", "BM_Volk")))
    for name in sorted(references, key=by_size):
        print(f"{name:34} {gbs(rates[name])}")
    if context:
        print(f"\n{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
              f"{'median' if not args.best else 'best'} of the runs of each benchmark")
    if shares:
        shares.sort()
        low = [f"{name} {share:.2f}" for share, name in shares if share < 0.7]
        print(f"share of the bound: median {statistics.median(s for s, _ in shares):.2f}, "
              f"{len(low)} of {len(shares)} below 0.7" + (": " + ", ".join(low) if low else "")
              + f"; lowest {shares[0][1]} {shares[0][0]:.2f}")
    total = len(rows)
    print(f"{passes} of {total} targets met"
          + (f", {misses} missed" if misses else "")
          + (f" ({capped} of them with the target above their ceiling)" if capped else "")
          + (f", {len(set(missing))} benchmarks missing or failed" if missing else ""))
    if missing:
        return 2
    if misses and not args.report_only:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
