# Text files: a CSV of n lines written, then read back a line at a time,
# each line's length counted and the digit that ends it added.
# The same work and checksum line as qel/b_lines.qel and lua/b_lines.lua.
n = 1000000
name = '/tmp/py_bench_b_lines.csv'
with open(name, 'w') as f:
    for k in range(1, n + 1):
        f.write('%d,%.6f,%d\n' % (k, k / 7, k % 97))
lines = chars = last = 0
with open(name) as f:
    for line in f:
        line = line.rstrip('\n')
        lines += 1
        chars += len(line)
        last += ord(line[-1]) - 48
print('lines %d %d %d' % (lines, chars, last))
