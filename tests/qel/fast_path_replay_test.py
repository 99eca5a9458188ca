#!/usr/bin/env python3
"""The interpreter's in-line paths against its general ones, on random programs.

Each program, made from a fixed seed, runs twice through the console host:
once as written, and once with a profile taken of a function it never calls
(every line marker is then looked at, and calls and returns take the general
steps) and an engine task left waiting on a semaphore (no register runs:
every instruction ends at the slice check). Both runs must print the same
text, the same errors with their lines, and end with the same status.

The programs mix what the in-line paths take and what makes them stand
down: real scalars and other classes (int8, uint8, int32, single, logical,
char, complex, matrices, cells, structures), NaN, Inf and -0, unset and
cleared variables, globals, names of 1 to 32 characters, functions of 0 to
7 inputs and outputs with '~' among them, outputs stored first to last or
last to first, the same variable named twice
among the outputs, outputs stored into elements and fields, guarded
recursion, appends past the end, nested fields, cell lists filled element
by element, scalar variables rewritten in line as arrays, text or logicals
between two reads, errors inside loops and called functions caught by
try/catch, texts given to eval and sandbox that fail to compile inside
loops over ranges, cells and columns, loops long enough for planned calls
and polls, and conditions of
if and while joined by && and ||.

On a difference it prints the program, then the first line where the two
runs' outputs part (or their statuses) and, given a counting build of the
console host (--families), how often each run entered each label family of
the interpreter's main loop, side by side: where the in-line run went that
the general one did not.

A build whose programs run many times slower (the sanitizers') may replay
every Nth program of the seeds (--every N) and give each run longer
(--run-limit SECONDS); the summary says how many of the seeds it replayed.

usage: fast_path_replay_test.py QEL [--families QEL_COUNTING] [--every N]
                                [--run-limit SECONDS] [FIRST COUNT]
"""

import os
import random
import string
import subprocess
import sys
import tempfile

LETTERS = string.ascii_letters
# Printed by a loop that did not run its whole range: both runs may agree
# on it, and it fails the program all the same.
LOST_PLACE = 'a loop lost its place'


class Gen:
    """One random program: Gen(seed).program('fast') runs it as written,
    program('slow') the same lines with the general paths forced by the
    profile and the waiting task, on the same line numbers."""

    def __init__(self, seed):
        self.r = random.Random(seed)
        self.funcs = []  # (name, nin, nout, tildes)
        self.lines = []
        self.counter = 0
        self.globals = []

    def name(self, prefix=''):
        r = self.r
        n = r.choice([1, 1, 2, 3, 5, 8, 13, 20, 30, 32]) - len(prefix)
        s = r.choice(LETTERS) + ''.join(r.choice(LETTERS + string.digits + '_') for _ in range(max(n, 1) - 1))
        if s.lower().startswith('zz') or s in ('i', 'j', 'e', 'pi', 'end', 'if', 'for', 'do', 'ans'):
            s = 'v' + s[:30]
        return prefix + s

    def fresh(self):
        self.counter += 1
        return 'q%d%s' % (self.counter, self.r.choice(['', '_', 'x', 'abcdefghijklmnopqrstuvwxyz_lo']))

    # ---------------------------------------------------------------- values
    def const(self):
        r = self.r
        k = r.random()
        if k < 0.45:
            return str(r.randint(-5, 9))
        if k < 0.6:
            return r.choice(['0.5', '0.1', '2.5', '-1.25', '1e-3', '3e10', '1e308', '0.3'])
        if k < 0.66:
            return r.choice(['NaN', 'Inf', '-Inf', '-0', 'eps', 'pi'])
        if k < 0.7:
            return r.choice(['true', 'false'])
        return str(r.randint(0, 3))

    def odd_value(self):
        r = self.r
        e = self.scalar(0)
        return r.choice([
            'int8(%s)' % e, 'int32(%s)' % e, 'uint8(%s)' % e, 'single(%s)' % e,
            '(%s > 1)' % e,
            "'c'", "'hello'", '(%s + 2i)' % e, '[%s %s]' % (e, self.const()), '[]',
            'zeros(0, 1)', '[%s; 1]' % e, 'complex(%s, 0)' % e, '{%s}' % e,
            'int16(%s)' % e, 'uint16(7)', 'int64(%s)' % e,
        ])

    def atom(self, env, depth):
        r = self.r
        k = r.random()
        if env.scal and k < 0.5:
            return r.choice(env.scal)
        if k < 0.7:
            return self.const()
        if k < 0.75 and env.vecs:
            v = r.choice(env.vecs)
            return r.choice(['%s(end)' % v, '%s(1)' % v, '%s(numel(%s))' % (v, v), '%s(end - 1 + 1)' % v,
                             'numel(%s)' % v, '%s(min(2, end))' % v])
        if k < 0.8 and env.sfields:
            return r.choice(env.sfields)
        if k < 0.84 and env.cells:
            c = r.choice(env.cells)
            return r.choice(['%s{end}' % c, '%s{1}' % c, 'numel(%s)' % c])
        if k < 0.9 and self.funcs and depth > 0:
            return self.call_expr(env, depth - 1)
        if k < 0.93 and env.mats:
            m = r.choice(env.mats)
            return r.choice(['%s(end, 1)' % m, '%s(1, end)' % m, 'size(%s, 1)' % m])
        if k < 0.95 and self.globals and env.inglobal:
            return r.choice(env.inglobal)
        return self.const()

    def scalar(self, depth, env=None):
        env = env or Env()
        r = self.r
        if depth <= 0 or r.random() < 0.3:
            return self.atom(env, min(depth, 1))
        k = r.random()
        a = self.scalar(depth - 1, env)
        b = self.scalar(depth - 1, env)
        if k < 0.6:
            op = r.choice(['+', '-', '*', '/', '+', '-', '*'])
            return '%s %s %s' % (a, op, b) if r.random() < 0.6 else '(%s %s %s)' % (a, op, b)
        if k < 0.7:
            return '(%s ^ %s)' % (a, r.choice(['2', '0.5', '-1', '3', b]))
        if k < 0.8:
            return '-(%s)' % a if r.random() < 0.5 else '(-%s)' % a
        if k < 0.9:
            return '(%s %s %s)' % (a, r.choice(['<', '<=', '>', '>=', '==', '~=']), b)
        return r.choice(['abs(%s)', 'floor(%s)', 'mod(%s, 3)', 'max(%s, 1)', 'double(%s)', 'sqrt(abs(%s))']) % a

    def cond(self, env, depth=2):
        r = self.r
        a = self.scalar(depth, env)
        b = self.scalar(1, env)
        op = r.choice(['<', '<=', '>', '>=', '==', '~='])
        c = '%s %s %s' % (a, op, b)
        if r.random() < 0.15:
            c = '%s && %s' % (c, self.scalar(1, env) + ' > 0')
        elif r.random() < 0.1:
            c = '%s || %s' % (c, self.scalar(1, env) + ' < 0')
        return c

    def call_expr(self, env, depth):
        r = self.r
        fs = [f for f in self.funcs if f[2] > 0 or r.random() < 0.05]
        if not fs:
            return self.const()
        name, nin, nout, tildes = r.choice(fs)
        n = nin if r.random() < 0.95 else r.randint(0, nin + 1)
        args = [self.call_arg(env, depth) for _ in range(n)]
        return '%s(%s)' % (name, ', '.join(args))

    def call_arg(self, env, depth):
        """A call's input: most often a real scalar, else a value of another
        class or shape, or an array, cell or structure variable passed by
        name (the callee's writes must not reach the caller's)."""
        r = self.r
        k = r.random()
        if k < 0.8:
            return self.scalar(depth, env)
        named = env.vecs + env.cells + env.mats + env.structs
        if k < 0.9 and named:
            return r.choice(named)
        return self.odd_value()

    # ------------------------------------------------------------ statements
    def emit(self, ind, text):
        self.lines.append('  ' * ind + text)

    def block(self, env, ind, count, depth, scoped=False):
        saved = env.snapshot() if scoped else None
        for _ in range(count):
            self.stmt(env, ind, depth)
        if saved is not None and self.r.random() < 0.9:
            env.restore(saved)

    def target(self, env):
        r = self.r
        if env.scal and r.random() < 0.6:
            return r.choice(env.scal)
        v = self.name()
        env.scal.append(v)
        return v

    def stmt(self, env, ind, depth):
        self.stmt1(env, ind, depth)
        for x in env.snapshot():
            env.seen.update(v for v in x if "." not in v)

    def rewrite_scalar(self, env, ind):
        """A scalar variable read, written in line as anything but a real
        scalar (an element past its end, an append, an element of another
        class, text, a logical, a row) and read again, on one line and so
        in one run of the in-line paths."""
        r = self.r
        v = r.choice(env.scal)
        e = self.scalar(r.randint(0, 1), env)
        form = r.choice(['%s(2) = %s;', '%s(end + 1) = %s;', '%s(1) = int8(%s);', "%s = 'ab';",
                         '%s = (%s > 0);', '%s = [%s 1];', '%s(3) = %s;'])
        write = form % (v, e) if '%s' in form[2:] else form % v
        self.emit(ind, '%s = %s + 1; %s %s = %s + %s; zzshow(%s);' % (
            self.fresh(), v, write, self.fresh(), v, v, v))
        env.scal.remove(v)
        env.vecs.append(v)

    def small_vector_step(self, env, ind):
        """Literals of constants, element-wise operators and comparisons with
        a few elements a side, rows joined and elements read at literal
        positions, on vectors of every class (the in-line steps take the
        real double ones; the general run's waiting task sends them all to
        the general paths)."""
        r = self.r
        v = r.choice(env.vecs)
        lit = '[%s]' % ' '.join(self.const() for _ in range(r.randint(1, 3)))
        op = r.choice(['+', '-', '.*', './', '.\\', '*', '==', '~=', '<', '>='])
        a, b = (v, lit) if r.random() < 0.5 else (lit, v)
        step = r.choice(['zzshow(%s %s %s);' % (a, op, b), 'zzshow([%s %s]);' % (a, b),
                         'zzshow(%s(%d));' % (v, r.randint(1, 3)), '%s = %s %s %s;' % (v, v, op, lit),
                         '%s = %s %s %s; zzshow(%s);' % (self.fresh(), lit, op, self.const(), v)])
        self.emit(ind, 'try, %s catch zzE, zzerr(lasterr); end' % step)

    def stmt1(self, env, ind, depth):
        r = self.r
        if env.scal and r.random() < 0.04:
            self.rewrite_scalar(env, ind)
            return
        k = r.random()
        if k < 0.22:
            e = self.scalar(r.randint(1, 3), env)
            self.emit(ind, '%s = %s;' % (self.target(env), e))
        elif k < 0.3:
            self.emit(ind, 'zzshow(%s);' % self.scalar(r.randint(0, 3), env))
        elif k < 0.36 and depth > 0:
            self.emit(ind, 'if %s' % self.cond(env))
            self.block(env, ind + 1, r.randint(1, 3), depth - 1, True)
            if r.random() < 0.3:
                self.emit(ind, 'elseif %s' % self.cond(env))
                self.block(env, ind + 1, r.randint(1, 2), depth - 1, True)
            if r.random() < 0.5:
                self.emit(ind, 'else')
                self.block(env, ind + 1, r.randint(1, 2), depth - 1, True)
            self.emit(ind, 'end')
        elif k < 0.44 and depth > 0:
            v = self.name() if r.random() < 0.7 else self.target(env)
            lo = r.randint(-2, 3)
            hi = lo + r.randint(-1, 6)
            rng = r.choice(['%d:%d' % (lo, hi), '%d:-1:%d' % (hi, lo), '%d:2:%d' % (lo, hi),
                            '%d:0.5:%d' % (lo, hi), '[%d %d 7]' % (lo, hi), '%d:min(%s, 9)' % (lo, self.atom(env, 0))])
            self.emit(ind, 'for %s = %s' % (v, rng))
            if v not in env.scal:
                env.scal.append(v)
            self.block(env, ind + 1, r.randint(1, 4), depth - 1, True)
            if r.random() < 0.2:
                self.emit(ind + 1, 'if %s, %s; end' % (self.cond(env, 1), r.choice(['break', 'continue'])))
            self.emit(ind, 'end')
        elif k < 0.48 and depth > 0:
            w = self.fresh()
            self.emit(ind, '%s = 0;' % w)
            # its count, or its count and a condition (&& of comparisons)
            more = ' && (%s)' % self.cond(env, 1) if r.random() < 0.4 else ''
            self.emit(ind, 'while %s < %d%s' % (w, r.randint(0, 4), more))
            self.emit(ind + 1, '%s = %s + 1;' % (w, w))
            self.block(env, ind + 1, r.randint(1, 3), depth - 1, True)
            self.emit(ind, 'end')
        elif k < 0.6 and self.funcs:
            self.call_stmt(env, ind)
        elif k < 0.63 and depth > 0 and self.funcs:
            # a hot loop: plans trusted, polls passed, appends growing
            acc = self.name()
            v = self.name()
            kv = self.name()
            self.emit(ind, '%s = 0; %s = [];' % (acc, v))
            self.emit(ind, 'for %s = 1:%d' % (kv, r.choice([50, 300, 520, 700])))
            env.scal.extend([acc, kv])
            env.vecs.append(v)
            name, nin, nout, tildes = r.choice(self.funcs)
            args = [kv if r.random() < 0.5 else self.scalar(1, env) for _ in range(nin)]
            m = max(1, min(nout, r.randint(1, 3))) if nout > 0 else 0
            if m == 0:
                self.emit(ind + 1, '%s(%s);' % (name, ', '.join(args)))
            else:
                outs = [self.name() for _ in range(m)]
                if m > 1 and r.random() < 0.3:
                    outs[1] = outs[0]
                self.emit(ind + 1, '[%s] = %s(%s);' % (', '.join(outs), name, ', '.join(args)))
                self.emit(ind + 1, '%s = %s + %s;' % (acc, acc, outs[0]))
                env.scal.extend(outs)
            self.emit(ind + 1, 'if mod(%s, %d) == 0, %s(end + 1) = %s; end' % (kv, r.choice([7, 97, 250]), v, acc))
            if r.random() < 0.3:
                self.emit(ind + 1, 'if %s == %d, %s = %s; end' % (kv, r.randint(1, 60), r.choice(env.scal), self.odd_value()))
            self.emit(ind, 'end')
            self.emit(ind, 'zzshow(%s); zzshow(%s);' % (acc, v))
        elif k < 0.66 and depth > 0 and r.random() < 0.35:
            self.failed_eval_loop(env, ind, depth)
        elif k < 0.66 and depth > 0:
            self.emit(ind, 'try')
            self.block(env, ind + 1, r.randint(1, 3), depth - 1, True)
            if r.random() < 0.3:
                self.emit(ind + 1, "error('%s %%g', %s);" % (self.name(), self.scalar(1, env)))
            self.emit(ind, 'catch %s' % r.choice(['err', 'zzE', 'ex']))
            self.emit(ind + 1, "zzerr(lasterr);")
            self.emit(ind, 'end')
        elif k < 0.72:
            # vectors: appends, element writes, reads
            if env.vecs and r.random() < 0.3:
                self.small_vector_step(env, ind)
            elif not env.vecs or r.random() < 0.25:
                v = self.name()
                self.emit(ind, '%s = %s;' % (v, r.choice(['[]', '[1 2 3]', 'zeros(1, 0)', '1:4', 'int8([1 2])',
                                                          "'ab'", '[true false]', 'single([1 2])', '5', '[1; 2]',
                                                          '{}', '[1 2; 3 4]', '(1:3) * 1i'])))
                env.vecs.append(v)
            else:
                v = r.choice(env.vecs)
                e = self.scalar(r.randint(0, 2), env) if r.random() < 0.85 else self.odd_value()
                form = r.choice(['%s(end + 1) = %s;', '%s(numel(%s) + 1) = %s;', '%s(end) = %s;',
                                 '%s(1) = %s;', '%s(%d) = %s;', '%s(end + 2) = %s;', 'zzshow(%s(%s));'])
                if form == '%s(numel(%s) + 1) = %s;':
                    self.emit(ind, form % (v, v, e))
                elif form == '%s(%d) = %s;':
                    self.emit(ind, form % (v, r.randint(1, 6), e))
                elif form == 'zzshow(%s(%s));':
                    self.emit(ind, form % (v, r.choice(['end', '1', 'end - 1', str(r.randint(1, 4)), e])))
                else:
                    self.emit(ind, form % (v, e))
        elif k < 0.76:
            if not env.mats or r.random() < 0.3:
                m = self.name()
                self.emit(ind, '%s = %s;' % (m, r.choice(['zeros(0, 2)', '[1 2]', '[]', 'ones(2, 2)', "['ab'; 'cd']",
                                                          'int8([1 2])'])))
                env.mats.append(m)
            else:
                m = r.choice(env.mats)
                self.emit(ind, '%s(end + 1, :) = [%s %s];' % (m, self.scalar(1, env), self.scalar(1, env)))
        elif k < 0.82:
            if not env.structs or r.random() < 0.25:
                s = self.name()
                f = r.choice(env.fields)
                self.emit(ind, '%s = %s;' % (s, r.choice(['struct()', "struct('%s', %s)" % (f.split('.')[0], self.const()),
                                                          "struct('a', {1, 2})", '[]', '5'])))
                env.structs.append(s)
            else:
                s = r.choice(env.structs)
                f = r.choice(env.fields)
                e = self.scalar(r.randint(0, 2), env) if r.random() < 0.85 else self.odd_value()
                self.emit(ind, '%s.%s = %s;' % (s, f, e))
                env.sfields.append('%s.%s' % (s, f))
        elif k < 0.86:
            if not env.cells or r.random() < 0.25:
                c = self.name()
                self.emit(ind, '%s = %s;' % (c, r.choice(['{}', '{1, 2}', 'cell(1, 3)', '[]'])))
                env.cells.append(c)
            else:
                c = r.choice(env.cells)
                e = self.scalar(r.randint(0, 2), env) if r.random() < 0.85 else self.odd_value()
                self.emit(ind, r.choice(['%s{end + 1} = %s;', '%s{%d} = %s;', '%s{1} = %s;']).replace(
                    '%d', str(r.randint(1, 6))) % (c, e))
        elif k < 0.9:
            e = self.odd_value()
            self.emit(ind, '%s = %s;' % (self.target(env), e))
        elif k < 0.92 and env.scal:
            v = r.choice(env.scal)
            self.emit(ind, 'clear %s' % v)
            if r.random() < 0.8:
                env.scal.remove(v)
        elif k < 0.95:
            if env.inglobal or r.random() < 0.5:
                g = r.choice(self.globals) if self.globals and r.random() < 0.7 else self.name('g')
                if g not in self.globals:
                    self.globals.append(g)
                if g not in env.inglobal:
                    self.emit(ind, 'global %s' % g)
                    env.inglobal.append(g)
                    if g in env.scal:
                        env.scal.remove(g)
                self.emit(ind, '%s = %s;' % (g, self.scalar(2, env)))
        else:
            e = self.scalar(2, env)
            self.emit(ind, '%s = %s;' % (self.target(env), e))

    # A text given to eval or sandbox that fails to compile, caught inside
    # a loop over a range, a cell array or the columns of a matrix (or a
    # while loop): the loop must run its whole range.
    FAILING_TEXTS = ["eval('1 +');", "zzq = eval(')');", "eval('e1 = 1;');", "[zzq, zzr] = eval('(2 *');",
                     "sandbox('1 +');", "sandbox('eval(''1 +'')');", "zzq = sandbox('x = (');"]

    def failed_eval_loop(self, env, ind, depth):
        r = self.r
        v = self.fresh()
        n = self.fresh()
        self.emit(ind, '%s = 0;' % n)
        kind = r.choice(['range', 'cell', 'columns', 'while'])
        # (what the loop runs over, its number of passes)
        if kind == 'while':
            passes = r.randint(1, 5)
            self.emit(ind, 'while %s < %d' % (n, passes))
        else:
            lo, hi = r.randint(-2, 2), r.randint(2, 6)
            rng, passes = {
                'range': ('%d:%d' % (lo, hi), hi - lo + 1),
                'cell': r.choice([("{1, 'ab', int8(3), [1 2]}", 4), ('{}', 0), ("{'x'}", 1), ('{[], 2.5, {4}}', 3)]),
                'columns': r.choice([('[1 2 3; 4 5 6]', 3), ("['ab'; 'cd']", 2), ('zeros(2, 0)', 0),
                                     ('int8([1 2 3])', 3)])}[kind]
            self.emit(ind, 'for %s = %s' % (v, rng))
        self.emit(ind + 1, '%s = %s + 1;' % (n, n))
        self.emit(ind + 1, 'if %s > 40, break; end' % n)
        self.emit(ind + 1, 'try')
        self.emit(ind + 2, r.choice(self.FAILING_TEXTS))
        self.emit(ind + 1, 'catch')
        self.emit(ind + 2, 'zzerr(lasterr);')
        self.emit(ind + 1, 'end')
        if kind != 'while':
            self.emit(ind + 1, 'zzshow(%s);' % v)
        if depth > 1 and r.random() < 0.5:
            self.block(env, ind + 1, r.randint(1, 2), depth - 1, True)
        self.emit(ind, 'end')
        self.emit(ind, 'zzshow(%s);' % n)
        self.emit(ind, "if %s ~= %d, fprintf('%s\\n'); end" % (n, passes, LOST_PLACE))

    def call_stmt(self, env, ind):
        r = self.r
        name, nin, nout, tildes = r.choice(self.funcs)
        n = nin if r.random() < 0.93 else r.randint(0, nin + 1)
        args = [self.scalar(r.randint(0, 2), env) if r.random() < 0.85 else self.odd_value() for _ in range(n)]
        call = '%s(%s)' % (name, ', '.join(args))
        m = nout if r.random() < 0.6 else r.randint(0, nout + 1)
        if m == 0:
            self.emit(ind, call + ';')
            return
        outs = []
        for _ in range(m):
            x = r.random()
            if x < 0.12:
                outs.append('~')
            elif x < 0.2 and outs and outs[-1] != '~':
                outs.append(outs[-1])  # the same variable named twice
            elif x < 0.25 and env.inglobal:
                outs.append(r.choice(env.inglobal))
            elif x < 0.28 and env.vecs:
                outs.append('%s(%s)' % (r.choice(env.vecs), r.choice(['1', 'end', 'end + 1', '2'])))
            elif x < 0.3 and env.structs:
                outs.append('%s.%s' % (r.choice(env.structs), r.choice(env.fields)))
            else:
                outs.append(self.target(env))
        if m == 1 and outs[0] != '~' and r.random() < 0.5:
            self.emit(ind, '%s = %s;' % (outs[0], call))
        else:
            self.emit(ind, '[%s] = %s;' % (', '.join(outs), call))

    def function(self, idx):
        r = self.r
        name = self.name('f') if r.random() < 0.7 else 'fn%d' % idx
        if any(f[0] == name for f in self.funcs):
            name = 'fn%d' % idx
        nin = r.choice([0, 1, 1, 2, 2, 3, 4, 5, 7])
        nout = r.choice([0, 1, 1, 1, 2, 2, 3, 4, 7])
        ins = []
        tildes = 0
        for i in range(nin):
            if r.random() < 0.1:
                ins.append('~')
                tildes += 1
            else:
                ins.append('a%d%s' % (i, r.choice(['', 'rg', '_' + 'x' * r.randint(1, 25)])))
        outs = ['o%d%s' % (i, r.choice(['', 'ut', '_' + 'y' * r.randint(1, 25)])) for i in range(nout)]
        head = 'function '
        if nout == 1:
            head += outs[0] + ' = '
        elif nout > 1:
            head += '[%s] = ' % ', '.join(outs)
        head += '%s(%s)' % (name, ', '.join(ins))
        self.emit(0, head)
        env = Env()
        env.scal = [a for a in ins if a != '~']
        if r.random() < 0.4 and env.scal:
            a = env.scal[-1]
            self.emit(1, 'if nargin < %d, %s = %s; end' % (len(ins), a, self.const()))
        written = [a for a in env.scal if a != ins[0]]
        if r.random() < 0.25 and written:
            # writes an input, which may be the caller's array passed by
            # name; not the first, a recursion's depth counter
            a = r.choice(written)
            self.emit(1, 'if isnumeric(%s) && ~isempty(%s), %s(end) = %s(1) + 1; end' % (a, a, a, a))
        # recursion through a depth counter in the first input
        recursive = nin >= 1 and ins[0] != '~' and r.random() < 0.3
        saved = self.funcs
        if recursive:
            # the other inputs call no function: a call of this one there
            # would pass its counter unchanged and never end
            rec_args = ['%s - 1' % ins[0]] + [self.scalar(0, env) for _ in range(nin - 1)]
            self.funcs = saved + [(name, nin, nout, tildes)]
            self.emit(1, 'if %s > 0 && %s < 6' % (ins[0], ins[0]))
            k = r.randint(0, nout)
            if k == 0:
                self.emit(2, '%s(%s);' % (name, ', '.join(rec_args)))
            else:
                louts = outs[:k]
                self.emit(2, '[%s] = %s(%s);' % (', '.join(louts), name, ', '.join(rec_args)))
                env.scal.extend(louts)
            self.emit(1, 'end')
            self.funcs = saved
        self.block(env, 1, r.randint(1, 5), 2)
        # Every fourth function stores its outputs last to first, so that
        # the store just before the return is output 1's rather than the
        # last output's (chosen without a draw: the programs of the other
        # functions stay as they were).
        for o in (outs[::-1] if idx % 4 == 3 else outs):
            x = r.random()
            if x < 0.06:
                continue  # left unset
            if x < 0.1:
                self.emit(1, 'if nargout > %d, %s = %s; end' % (r.randint(0, 2), o, self.scalar(1, env)))
            elif x < 0.15:
                self.emit(1, '%s = %s;' % (o, self.odd_value()))
            else:
                self.emit(1, '%s = %s;' % (o, self.scalar(r.randint(0, 2), env)))
        if r.random() < 0.1:
            self.emit(1, "if %s, error('%s failed %%d', %d); end" % (self.cond(env, 1), name, idx))
        self.emit(0, 'endfunction')
        self.funcs.append((name, nin, nout, tildes))

    def program(self, mode):
        r = self.r
        pro = [
            'function zzwait(s)', 'semaphorelock(s);', 'semaphoreunlock(s);', 'endfunction',
            'function zzdummy()', 'zzq = 1;', 'endfunction',
            'function zzshow(v)',
            "fprintf('%s ', class(v)); fprintf('%d ', size(v)); dumpvar(v); fprintf('\\n');",
            'endfunction',
            'function zzerr(m)',
            "fprintf('caught: %s\\n', m);",
            'endfunction',
        ]
        if mode == 'slow':
            pro.append("profile('zzdummy'); zzs = semaphorenew; semaphorelock(zzs); zzt = taskstart(@zzwait, zzs);")
        else:
            pro.append('zzs = 0;')
        self.lines.extend(pro)
        for i in range(r.randint(0, 6)):
            self.function(i)
        env = Env()
        for _ in range(r.randint(2, 8)):
            self.lines.append('try')
            self.block(env, 1, r.randint(1, 6), 3)
            self.lines.append('catch zzE')
            self.lines.append('  zzerr(lasterr);')
            self.lines.append('end')
        if mode == 'slow':
            self.lines.append('semaphoreunlock(zzs); profile done;')
        else:
            self.lines.append('zzs = 0;')
        names = sorted(env.seen)
        for v in names:
            self.lines.append("if exist('%s', 'var'), fprintf('%s: '); zzshow(%s); end" % (v, v, v))
        return '\n'.join(self.lines) + '\n'


class Env:
    """The names a block of code may use: scalars, vectors, matrices,
    structures with the fields set, cells and globals declared."""

    def __init__(self):
        self.scal = []
        self.vecs = []
        self.mats = []
        self.structs = []
        self.cells = []
        self.inglobal = []
        self.seen = set()
        self.sfields = []
        self.fields = ['a', 'b', 'a.b', 'a.c', 'lng_field_name_x', 'a.b.c']

    def snapshot(self):
        return [list(x) for x in (self.scal, self.vecs, self.mats, self.structs, self.cells, self.inglobal, self.sfields)]

    def restore(self, saved):
        self.scal, self.vecs, self.mats, self.structs, self.cells, self.inglobal, self.sfields = saved


# The profile's notice that the function's source is not kept.
NOTICE = 'Source code not available.\n'

# Seconds a run may take on a loaded machine; the runs take a fraction.
LIMIT = 60


def run(qel, text, env=None, limit=LIMIT):
    """Exit status, standard output and error output of one program."""
    try:
        p = subprocess.run([qel, '-'], input=text.encode(), capture_output=True, timeout=limit, env=env)
    except subprocess.TimeoutExpired:
        return ('timeout', '', '')
    return (p.returncode, p.stdout.decode('latin-1'), p.stderr.decode('latin-1').replace(NOTICE, ''))


def first_difference(a, b):
    """Where two runs' results (status, output, errors) first part: the
    stream, the line number (1-based) and each run's line there."""
    for stream, x, y in (('output', a[1], b[1]), ('errors', a[2], b[2])):
        if x == y:
            continue
        xs, ys = x.split('\n'), y.split('\n')
        for i in range(max(len(xs), len(ys))):
            xl = xs[i] if i < len(xs) else '(nothing)'
            yl = ys[i] if i < len(ys) else '(nothing)'
            if xl != yl:
                return stream, i + 1, xl, yl
    return 'status', 0, str(a[0]), str(b[0])


def family_counts(counting, text, limit):
    """How often the counting host entered each label family running
    `text`: a list of (name, count) in the families' order."""
    fd, path = tempfile.mkstemp(prefix='run_families_')
    os.close(fd)
    try:
        run(counting, text, dict(os.environ, QEL_RUN_FAMILY_COUNTS=path), limit)
        with open(path) as f:
            return [(name, int(n)) for name, n in (line.split() for line in f if line.strip())]
    finally:
        os.unlink(path)


def report(plain, general, a, b, counting, limit):
    """What a difference shows: the program, the first line where the runs
    part and, with a counting host, both runs' family counts."""
    print(plain)
    stream, line, x, y = first_difference(a, b)
    if stream == 'status':
        print('--- the runs end with status %s (in-line) and %s (general)' % (x, y))
    else:
        print('--- first difference, %s line %d:\n  in-line: %s\n  general: %s' % (stream, line, x, y))
    if counting:
        print('--- label families entered (in-line, general):')
        for (name, n), (_, m) in zip(family_counts(counting, plain, limit),
                                     family_counts(counting, general, limit)):
            if n or m:
                print('  %-16s %10d %10d' % (name, n, m))


def option(args, name, default):
    """The value given for `name` in `args` (taken out of them), else
    `default`."""
    if name not in args:
        return default
    at = args.index(name)
    value = args[at + 1]
    del args[at:at + 2]
    return value


def main():
    args = sys.argv[1:]
    counting = option(args, '--families', None)
    every = int(option(args, '--every', 1))
    limit = int(option(args, '--run-limit', LIMIT))
    if every < 1 or limit < 1:
        print('--every and --run-limit take a whole number of at least 1')
        return 2
    qel = args[0]
    first = int(args[1]) if len(args) > 1 else 1
    count = int(args[2]) if len(args) > 2 else 300
    seeds = range(first, first + count, every)
    failed = 0
    for seed in seeds:
        plain = Gen(seed).program('fast')
        general = Gen(seed).program('slow')
        a = run(qel, plain, limit=limit)
        b = run(qel, general, limit=limit)
        if a != b or a[0] not in (0, 1) or LOST_PLACE in a[1]:
            failed += 1
            print('seed %d: in-line %s, general %s' % (seed, a[0], b[0]))
            if failed <= 3:
                report(plain, general, a, b, counting, limit)
    if every > 1:
        print('one program in %d of seeds %d to %d replayed (%d of %d), each run given %d s' %
              (every, first, first + count - 1, len(seeds), count, limit))
    print('%d passed, %d failed' % (len(seeds) - failed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
