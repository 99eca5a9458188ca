#!/usr/bin/env python3
"""qel --zv with hostile sizes in handlers, as a user runs it.

Each application of the table is written to a file and run through
`qel --max-memory MB --paint --zv FILE` (128 MB is the packed program's
default maximum). A run must end within seconds with its exit status and,
for a failing handler, its error named once: growth stops at the maximum,
so no size of "ZV memory expanded" is ever printed twice.

usage: zv_hostile_sizes_test.py QEL WORKDIR
"""

import os
import re
import subprocess
import sys
import time

# Seconds a run may take on a loaded machine; the runs take one or two.
LIMIT = 30.0


def handler(body):
    """An application whose draw handler runs body."""
    return ('functions {@\nfunction d()\n  %s;\n@}\nfigure "F"\ndraw d()\n' % body)


LONG = "t = repmat('a', 1, %d); "

# (name, maximum in MB, application, exit status, texts the error output
# holds, text it must not hold)
CASES = [
    ("recursion", 128,
     'functions {@\nfunction r = f(n)\n  r = f(n + 1);\n@}\n'
     'variable x\ninit x = f(1)\nfigure "F"\ndraw plot(1)\n',
     1, ["Recursion too deep", "in init handler"], None),
    ("plot of 1e7 points", 128, handler("plot(1:1e7, 1:1e7)"),
     1, ["Data stack overflow", "in draw handler"], None),
    ("surf(rand(2000))", 128, handler("surf(rand(2000))"),
     1, ["Plot memory overflow", "in draw handler"], None),
    ("image of 3e7 random pixels", 128, handler("image(rand(3000, 10000))"),
     1, ["Data stack overflow", "'rand'", "in draw handler"], None),
    # Its pixels as bytes fit: the image is drawn after growth (zeros with
    # a class name failed on its retry after growth with "Illegal error").
    ("image of 3e7 byte pixels", 128, handler("image(zeros(3000, 10000, 'uint8'))"),
     0, [], "error"),
    ("a row of 4e7 zeros", 128, handler("x = zeros(1, 4e7)"),
     1, ["Data stack overflow", "in draw handler"], None),
    # Texts over 64 K characters are drawn; a text the memory cannot hold
    # fails with the overflow that its length causes, not "Wrong type".
    ("text of 70000 characters", 128, handler(LONG % 70000 + "text(0.5, 0.5, t)"),
     0, [], "Wrong type"),
    ("math of 70000 characters", 128, handler(LONG % 70000 + "math(0.5, 0.5, ['$', t, '$'])"),
     0, [], "Wrong type"),
    ("title of 70000 characters", 128, handler(LONG % 70000 + "title(t)"),
     0, [], "Wrong type"),
    ("label of 70000 characters", 128, handler(LONG % 70000 + "label(t)"),
     0, [], "Wrong type"),
    ("text beyond the memory", 8, handler(LONG % 1000000 + "text(0.5, 0.5, t)"),
     1, ["Data stack overflow", "'text'", "in draw handler"], "Wrong type"),
    ("math beyond the memory", 8, handler(LONG % 1000000 + "math(0.5, 0.5, t)"),
     1, ["Data stack overflow", "'math'", "in draw handler"], "Wrong type"),
    ("title beyond the memory", 8, handler(LONG % 1000000 + "title(t)"),
     1, ["Data stack overflow", "'title'", "in draw handler"], "Wrong type"),
    ("label beyond the memory", 8, handler(LONG % 1000000 + "label(t)"),
     1, ["Data stack overflow", "'label'", "in draw handler"], "Wrong type"),
]


def run(qel, work, case):
    name, mb, text, status, holds, lacks = case
    path = os.path.join(work, re.sub(r"[^a-z0-9]+", "_", name.lower()) + ".zv")
    with open(path, "w") as f:
        f.write(text)
    start = time.monotonic()
    try:
        done = subprocess.run([qel, "--max-memory", str(mb), "--paint", "--zv", path],
                              capture_output=True, text=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return ["did not end within %.0f s" % LIMIT]
    seconds = time.monotonic() - start
    err = done.stderr
    problems = []
    if done.returncode != status:
        problems.append("exit status %d, expected %d" % (done.returncode, status))
    for part in holds:
        if part not in err:
            problems.append("no %r in the error output" % part)
    if lacks is not None and lacks in err:
        problems.append("%r in the error output" % lacks)
    sizes = re.findall(r"ZV memory expanded to (.*)", err)
    if len(sizes) != len(set(sizes)):
        problems.append("a size grown to twice: %s" % sizes)
    for part in holds[-1:]:
        if part.startswith("in ") and err.count(part) != 1:
            problems.append("%r printed %d times" % (part, err.count(part)))
    if problems:
        problems.append("(%.1f s) error output:\n%s" % (seconds, err[-1500:]))
    return problems


def main():
    qel, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failed = 0
    for case in CASES:
        problems = run(qel, work, case)
        print("%s %s" % ("FAIL" if problems else "ok  ", case[0]))
        for p in problems:
            print("     " + p)
        failed += bool(problems)
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
