"""What the benchmark runners share: finding the peer programs installed on
this machine, timing a whole program as the median of several runs and
reading its peak resident memory."""
import os
import re
import statistics
import subprocess
import tempfile
import time


def find_on_path(name):
    """Every executable called `name` on PATH, in PATH order."""
    found = []
    for folder in os.get_exec_path():
        candidate = os.path.join(folder, name)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK) and candidate not in found:
            found.append(candidate)
    return found


def python_with(modules):
    """The first python3 on PATH that imports all of `modules` (a virtual
    environment's or a version manager's python3 may stand before the
    system's, without them), else None."""
    for python in find_on_path('python3'):
        probe = subprocess.run([python, '-c', 'import ' + ', '.join(modules)], capture_output=True)
        if probe.returncode == 0:
            return python
    return None


def timed(command, runs, env=None):
    """The median wall seconds of `runs` runs of `command` (in `env`, None:
    this process's environment) after one run that warms the caches (none
    with runs 0), and the last line of its standard output; (None, the
    start of its error text) when a run fails."""
    times, last = [], ''
    for i in range(runs + 1):
        start = time.perf_counter()
        done = subprocess.run(command, capture_output=True, text=True, env=env)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            return None, (done.stderr.strip() or done.stdout.strip())[:200]
        lines = done.stdout.strip().splitlines()
        last = lines[-1] if lines else ''
        if i > 0 or runs == 0:
            times.append(seconds)
    return statistics.median(times), last


def peak_memory(command, env=None):
    """The peak resident memory of one run of `command`, in MiB (the
    kernel's high-water mark of the process, read when it is waited for),
    and the last line of its standard output; (None, the start of its
    output) when the run fails."""
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=env)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        text = out.read().decode(errors='replace')
    if p.returncode != 0:
        return None, text.strip()[:200]
    lines = text.strip().splitlines()
    return usage.ru_maxrss / 1024, lines[-1] if lines else ''


NUMBER = re.compile(r'[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?')


def checksums_agree(a, b):
    """Whether two checksum lines hold the same words and the same numbers
    to a relative 1e-9 (the peers print their doubles each in its own way)."""
    words = lambda line: NUMBER.sub('#', line).split()
    na = [float(x) for x in NUMBER.findall(a)]
    nb = [float(x) for x in NUMBER.findall(b)]
    return (words(a) == words(b) and len(na) == len(nb) and
            all(abs(x - y) <= 1e-9 * max(1.0, abs(x), abs(y)) for x, y in zip(na, nb)))


def seconds_text(t):
    return f'{t:.3f}' if t is not None else '-'
