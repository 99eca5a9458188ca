# Writes: a million numbers written one call a line in '%.16e', the form
# whose digits read back exactly, then the file read back whole: its count
# of lines and its last number. The same work and checksum line as
# qel/b_writes.qel and lua/b_writes.lua.
n = 1000000
name = '/tmp/py_bench_b_writes.txt'
with open(name, 'w') as f:
    for k in range(1, n + 1):
        f.write('%.16e\n' % (k / 7))
with open(name, 'rb') as f:
    text = f.read()
lines = text.split(b'\n')
print('writes %d %.6f' % (len(lines) - 1, float(lines[-2])))
