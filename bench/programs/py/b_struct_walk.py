# b_struct_walk: same work as qel/b_struct_walk.qel
n = 100000
S = [{'id': k, 'val': k * 0.5} for k in range(1, n + 1)]
C = [k * 2 for k in range(1, n + 1)]
a = 0.0
for k in range(n):
    e = S[k]
    a += e['id'] * e['val']
b = 0
for k in range(n):
    c = [C[k]]
    b += c[0]
r = list(map(lambda e: e['id'] * e['val'], S))
t = 0.0
for k in range(n):
    t += r[k]
print("walk %.15g %.15g %.15g" % (a, b, t))
