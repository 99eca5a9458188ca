"""The console host and a packed program under limits on the address space
(ulimit -v, set through sh -c), from 150 to 400 MB: every failure to get
memory ends as a message and an exit status, never an abort or a crash.

  address_space_limit_test.py QEL ZVPACK ZVRUN APP.zv WORKDIR [display]

The console grows its block past each limit: the command ends with the
overflow and a line saying that the system gave no more memory (or, where
the limit holds the array, prints its size). The packer packs the
application or says that memory ran short, and then writes nothing. The packed program loads its
application and reports it (ZVRUN_REPORT_AND_QUIT) from 175 MB up; below,
where the toolkit may leave no room to read its own image, it may say so
and end with status 3 instead: a range reserved for the runtime's growth up to the limit
once left no room for the image at limits that hold it, and the start went
on to an abort or a crash.

With "display" the packed program runs under a virtual display (xvfb-run)
through the toolkit's X11 platform, from 200 to 350 MB, and must load its
application at each limit: there every thread of the toolkit that
allocated took 64 MB of address space for an arena of its own, and at 225
MB the program found no room left to read its image. Without xvfb-run the
variant is skipped (77), except under CI.
"""
import os
import shutil
import subprocess
import sys

LIMITS_MB = range(150, 401, 25)
DISPLAY_LIMITS_MB = range(200, 351, 25)
SKIP = 77
# An array of 320 MB: more than some limits hold, less than others.
GROWING = "x = zeros(1, 4e7); disp(numel(x))"
SIGNAL_STATUSES = {128 + 6, 128 + 9, 128 + 11}  # abort, kill, segmentation fault


def run_limited(limit_mb, argv, env=None):
    command = "ulimit -v %d; exec \"$@\"" % (limit_mb * 1024)
    return subprocess.run(["sh", "-c", command, "sh"] + argv, capture_output=True, text=True,
                          env=env, timeout=120)


def check(failures, what, limit_mb, result, ok):
    if result.returncode < 0 or result.returncode in SIGNAL_STATUSES or not ok:
        failures.append("%s at %d MB: status %d\nstdout: %s\nstderr: %s" % (
            what, limit_mb, result.returncode, result.stdout[-400:], result.stderr[-800:]))


def run_on_display(packed, env):
    """The packed program under a virtual display at each of the display
    limits; the failures."""
    failures = []
    for limit in DISPLAY_LIMITS_MB:
        command = "ulimit -v %d; exec \"$@\"" % (limit * 1024)
        program = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 800x600x24 -nolisten tcp",
                                  "sh", "-c", command, "sh", packed],
                                 capture_output=True, text=True, env=env, timeout=120)
        loaded = program.returncode == 0 and program.stdout.startswith("title: ")
        check(failures, "packed program on a display", limit, program, loaded)
    return failures


def main():
    qel, zvpack, zvrun, app, workdir = sys.argv[1:6]
    display = sys.argv[6:7] == ["display"]
    if display and shutil.which("xvfb-run") is None:
        print("missing: xvfb-run")
        return 1 if os.environ.get("CI") else SKIP
    os.makedirs(workdir, exist_ok=True)
    packed = os.path.join(workdir, "limited_program")
    subprocess.run([zvpack, app, zvrun, packed], check=True, capture_output=True)
    runtime_dir = os.path.join(workdir, "runtime")
    os.makedirs(runtime_dir, mode=0o700, exist_ok=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ZVRUN_REPORT_AND_QUIT="1",
               XDG_RUNTIME_DIR=runtime_dir, HOME=workdir)
    if display:
        del env["QT_QPA_PLATFORM"]
        failures = run_on_display(packed, env)
        for failure in failures:
            print(failure)
        return 1 if failures else 0
    failures = []
    for limit in LIMITS_MB:
        console = run_limited(limit, [qel, "-e", GROWING])
        grown = console.returncode == 0 and console.stdout.split() == ["40000000"]
        refused = (console.returncode == 1 and "overflow" in console.stderr and
                   "The system gives no more memory" in console.stderr)
        check(failures, "qel", limit, console, grown or refused)
        program = run_limited(limit, [packed], env)
        loaded = program.returncode == 0 and program.stdout.startswith("title: ")
        # Below 175 MB the toolkit leaves no room for the image at times.
        told = (limit < 175 and program.returncode == 3 and
                "Not enough memory to read the application" in program.stderr)
        check(failures, "packed program", limit, program, loaded or told)
        # The packer holds copies of the shell program and two runtimes: it
        # packs, or says that memory ran short and writes nothing (it ended
        # with an uncaught allocation failure below 300 MB).
        limited = os.path.join(workdir, "packed_at_%d" % limit)
        if os.path.exists(limited):
            os.remove(limited)
        packer = run_limited(limit, [zvpack, app, zvrun, limited])
        packed_whole = packer.returncode == 0 and os.path.getsize(limited) > 0
        short = (packer.returncode == 1 and not os.path.exists(limited) and
                 "zvpack: not enough memory" in packer.stderr)
        check(failures, "zvpack", limit, packer, packed_whole or short)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
