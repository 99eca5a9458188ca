#!/usr/bin/env python3
"""Writes the sized variants of the benchmark programs into qel/ and py/
beside this file: vecarith, matmul, solve, cells, strings and sort at
several sizes, so that a time (or with bench/run --memory a peak) that
grows faster than the work shows. Run it again
after changing a template; bench/run times them.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# name -> (qel template, py template, [(suffix, {placeholder: value})])
PROGRAMS = {}

PROGRAMS['vecarith'] = ("""\
% Element-wise vector arithmetic on n-element row vectors (.*, ./,
% scalar-vector ops, sum); about 6e7 elements in all at every size.
n = {n};
reps = {reps};
x = (1:n) / n;
a = x;
b = 1 - x;
s = 0;
for k = 1:reps
  c = a .* b + 0.5 * (a - b) ./ (1 + a .* a);
  a = 0.5 * (a + c);
  b = b * 0.999 + 0.001;
  s = s + sum(c);
end
fprintf('vecarith %.15g %.15g\\n', s, sum(a .* b));
""", """\
import numpy as np

def main():
    n = {n}
    reps = {reps}
    x = np.arange(1, n + 1, dtype=np.float64) / n
    a = x
    b = 1 - x
    s = 0.0
    for k in range(reps):
        c = a * b + 0.5 * (a - b) / (1 + a * a)
        a = 0.5 * (a + c)
        b = b * 0.999 + 0.001
        s = s + c.sum()
    print("vecarith %.15g %.15g" % (s, (a * b).sum()))

main()
""", [(f'{m}e6', {'n': m * 1000000, 'reps': max(4, round(60 / m))}) for m in (1, 2, 4, 8, 16)])

PROGRAMS['matmul'] = ("""\
% Dense matrix products C = A*B of n x n doubles, three products.
n = {n};
r = (1:n)';
o = ones(n, 1);
A = sin(r * o' + 2 * o * r');
B = cos(3 * r * o' - o * r');
C = A * B;
D = B * A;
E = C * D / n;
fprintf('matmul %.15g %.15g %.15g\\n', sum(sum(abs(C))) / n, sum(sum(abs(D))) / n, sum(sum(abs(E))) / n);
""", """\
import numpy as np

def main():
    n = {n}
    r = np.arange(1, n + 1, dtype=np.float64).reshape(n, 1)
    A = np.sin(r + 2 * r.T)
    B = np.cos(3 * r - r.T)
    C = A @ B
    D = B @ A
    E = C @ D / n
    print("matmul %.15g %.15g %.15g" % (np.abs(C).sum() / n, np.abs(D).sum() / n, np.abs(E).sum() / n))

main()
""", [(str(n), {'n': n}) for n in (100, 250, 500, 1000, 1587, 2520)])

PROGRAMS['solve'] = ("""\
% Dense linear solves x = A\\b of a diagonally dominant n x n matrix, six
% right-hand sides one call at a time.
n = {n};
reps = 6;
r = (1:n)';
o = ones(n, 1);
A = sin(r * o' + 2 * o * r') + n * eye(n);
s = 0;
for k = 1:reps
  b = cos(k * r);
  x = A \\ b;
  s = s + sum(abs(x)) * n;
end
fprintf('solve %.15g\\n', s);
""", """\
import numpy as np

def main():
    n = {n}
    reps = 6
    r = np.arange(1, n + 1, dtype=np.float64).reshape(n, 1)
    A = np.sin(r + 2 * r.T) + n * np.eye(n)
    s = 0.0
    for k in range(1, reps + 1):
        b = np.cos(k * r)
        x = np.linalg.solve(A, b)
        s = s + np.abs(x).sum() * n
    print("solve %.15g" % s)

main()
""", [(str(n), {'n': n}) for n in (100, 250, 500, 1000, 1587, 2520)])

PROGRAMS['cells'] = ("""\
% Cell arrays: c{{k}} = and v = c{{k}} on a preallocated cell, a cell of
% strings grown with names{{end+1}}, a 1 x 3 mixed cell built each step.
n = {n};
c = cell(1, n);
for k = 1:n
  c{{k}} = 1:(mod(k, 7) + 1);
end
tot = 0;
for k = 1:n
  v = c{{k}};
  tot = tot + v(end) * numel(v);
end
names = {{}};
for k = 1:{m}
  names{{end + 1}} = sprintf('item%d', k);
end
len = 0;
for k = 1:numel(names)
  len = len + length(names{{k}});
end
acc = 0;
for k = 1:n
  t = {{k, 'ab', [k, 2 * k]}};
  u = t{{3}};
  acc = acc + u(2) + length(t{{2}});
end
fprintf('cells %d %d %d %d\\n', tot, numel(names), len, acc);
""", """\
def main():
    n = {n}
    c = [None] * n
    for k in range(1, n + 1):
        c[k - 1] = list(range(1, k % 7 + 2))
    tot = 0
    for k in range(n):
        v = c[k]
        tot = tot + v[-1] * len(v)
    names = []
    for k in range(1, {m} + 1):
        names.append("item%d" % k)
    ln = 0
    for k in range(len(names)):
        ln = ln + len(names[k])
    acc = 0
    for k in range(1, n + 1):
        t = [k, "ab", [k, 2 * k]]
        u = t[2]
        acc = acc + u[1] + len(t[1])
    print("cells %d %d %d %d" % (tot, len(names), ln, acc))

main()
""", [(f'x{s}', {'n': 40000 * s, 'm': 5000 * s}) for s in (1, 2, 4, 16)])

PROGRAMS['strings'] = ("""\
% Text: a string grown with [s, sprintf(...)], short names built with [ ]
% and sprintf and compared with strcmp.
n = {n};
s = '';
for k = 1:n
  s = [s, sprintf('%d:%.2f;', k, k / 7)];
end
hits = 0;
len = 0;
for k = 1:n
  name = ['key_', sprintf('%d', mod(k, 100))];
  if strcmp(name, 'key_42')
    hits = hits + 1;
  end
  len = len + length(name);
end
fprintf('strings %d %d %d %d\\n', length(s), sum(double(s)), hits, len);
""", """\
def main():
    n = {n}
    s = ""
    for k in range(1, n + 1):
        s += "%d:%.2f;" % (k, k / 7)
    hits = 0
    ln = 0
    for k in range(1, n + 1):
        name = "key_" + "%d" % (k % 100)
        if name == "key_42":
            hits = hits + 1
        ln = ln + len(name)
    print("strings %d %d %d %d" % (len(s), sum(s.encode()), hits, ln))

main()
""", [(f'x{s}', {'n': 20000 * s}) for s in (1, 2, 4, 16)])

PROGRAMS['sort'] = ("""\
% b_sort at {scale} times its size: ascending sorts of pseudo-random
% permutations, then a descending sort that also returns the permutation.
n = {n};
p = {p};
s = 0;
for k = 1:10
  x = mod((1:n) * (7919 + 2 * k), p);
  y = sort(x);
  s = s + sum(y(1:1000:n));
end
[y, idx] = sort(x, 'descend');
fprintf('sort %.15g %.15g %.15g\\n', s, sum(y(1:1000:n)), sum(idx(1:1000:n)));
""", """\
import numpy as np

def main():
    n, p = {n}, {p}
    s = 0.0
    i = np.arange(1, n + 1, dtype=np.float64)
    for k in range(1, 11):
        x = np.mod(i * (7919 + 2 * k), p)
        y = np.sort(x)
        s = s + y[::1000].sum()
    idx = np.argsort(-x, kind="stable")
    y = x[idx]
    print("sort %.15g %.15g %.15g" % (s, y[::1000].sum(), (idx[::1000] + 1).sum()))

main()
""", [(f'x{s}', {'scale': s, 'n': 2000000 * s, 'p': p}) for s, p in ((1, 2000003), (4, 8000009), (16, 32000011))])


def main():
    for folder in ('qel', 'py'):
        os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    for name, (qel, py, sizes) in PROGRAMS.items():
        for suffix, values in sizes:
            base = f'b_{name}_{suffix}'
            with open(os.path.join(HERE, 'qel', base + '.qel'), 'w') as f:
                f.write(qel.format(**values))
            with open(os.path.join(HERE, 'py', base + '.py'), 'w') as f:
                f.write(f'# {base}: same work as qel/{base}.qel\n' + py.format(**values))


if __name__ == '__main__':
    main()
