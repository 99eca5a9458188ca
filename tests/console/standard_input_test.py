#!/usr/bin/env python3
"""The console's standard input as the program's data: with the code in a
script file or given with -e, a standard input that is a pipe or a file is
read by fgetl, fgets, fscanf and fread on descriptor 0, and feof tells its
end. It read as empty (fgetl and fgets), "End of file" (fread) and "Bad file
ID" (feof). Each case runs `qel` with its input on a pipe and from a file,
and compares what it printed.

usage: standard_input_test.py QEL
"""

import os
import struct
import subprocess
import sys
import tempfile

# Binary data past what one read of a pipe delivers: 20,000 doubles
# (fread stopped at 8,192 of them, and said it had succeeded), 1.3 MB of
# bytes, a line of 300,000 characters (fgetl failed, and the next read
# gave the rest of the line as a line).
DOUBLES = struct.pack('<20000d', *[k / 2 for k in range(20000)])
BYTES = bytes(k % 251 for k in range(1300000))
LONG_LINE = b'x' * 300000 + b'\nnext\n'
# Pipes of this many megabytes read whole (QEL_PIPE_MB=100 by hand).
PIPE_MB = int(os.environ.get('QEL_PIPE_MB', '24'))
LARGE = struct.pack('<%dd' % (PIPE_MB << 17), *range(PIPE_MB << 17))

CASES = [
    # (input, code, expected output)
    (b'first line\nsecond\n3 4 5\nrest',
     "disp(fgetl(0)), disp(sprintf('%d ', fgets(0))), disp(sprintf('%d ', fscanf(0, '%d'))), "
     "disp(char(fread(0)')), disp(feof(0))",
     'first line\n115 101 99 111 110 100 10 \n3 4 5 \nrest\ntrue\n'),
    # A loop to the end, characters beyond ASCII kept whole.
    (b'\xe2\x82\xacuro\n\xf0\x9f\x98\x80\nlast\n',
     "n = 0; while ~feof(0), x = fgetl(0); n = n + 1; disp(sprintf('%d ', x)), end, disp(n)",
     '8364 117 114 111 \n55357 56832 \n108 97 115 116 \n         3\n'),
    # Nothing there: the end at once.
    (b'', "disp(feof(0)), disp(isempty(fgetl(0)))", 'true\ntrue\n'),
    # Reads go on until their count is met or the input ends.
    (DOUBLES, "v = fread(0, Inf, 'double'); disp(numel(v)), disp(sum(v))",
     '     20000\n  99995000\n'),
    (DOUBLES, "[v, n] = fread(0, 100000, 'double'); disp(n), disp(feof(0))",
     '     20000\ntrue\n'),
    (BYTES, "v = fread(0, Inf, '*char'); disp(numel(v)), disp(sum(double(v)))",
     '   1300000\n 162493610\n'),
    (LONG_LINE, "a = fgetl(0); b = fgetl(0); disp(numel(a)), disp(b), disp(feof(0))",
     '    300000\nnext\ntrue\n'),
    (LARGE, "v = fread(0, Inf, 'double'); disp(numel(v) == %d && v(end) == %d)"
     % (PIPE_MB << 17, (PIPE_MB << 17) - 1), 'true\n'),
    # CR LF is one line end in line reads; the bytes a binary read takes
    # after a line come as they are.
    (b'one\r\ntwo\r\n\r\nthree\r\n\r\x00',
     "for k = 1:4, disp(['[' fgetl(0) ']']), end, disp(double(fread(0)'))",
     '[one]\n[two]\n[]\n[three]\n        13         0\n'),
]


def run(qel, args, stdin):
    result = subprocess.run([qel] + args, stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300)
    return result.stdout.decode('utf-8', 'replace')


def main():
    qel = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for i, (data, code, expect) in enumerate(CASES):
            script = os.path.join(folder, 'case%d.qel' % i)
            with open(script, 'w') as f:
                f.write(code + '\n')
            data_file = os.path.join(folder, 'data%d' % i)
            with open(data_file, 'wb') as f:
                f.write(data)
            for how, args in (('-e', ['-e', code]), ('FILE', [script])):
                # From a file, and through a pipe.
                with open(data_file, 'rb') as stdin:
                    got_file = run(qel, args, stdin)
                pipe = subprocess.Popen(['cat', data_file], stdout=subprocess.PIPE)
                got_pipe = run(qel, args, pipe.stdout)
                pipe.wait()
                for kind, got in (('file', got_file), ('pipe', got_pipe)):
                    if got != expect:
                        failures += 1
                        print('case %d (%s, %s): expected %r, got %r' % (i, how, kind, expect, got))
    print('%d failures' % failures)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
