# b_scalar_builtins: same work as qel/b_scalar_builtins.qel
import math
n, m = 1000000, 200000
s = 0
for k in range(1, n + 1):
    s += k % 3
f = 0
for k in range(1, n + 1):
    f += math.floor(k / 3)
def sign(x):
    return 1 if x > 0 else (-1 if x < 0 else 0)
u = 0.0
for k in range(1, m + 1):
    x = (k - m / 2) / 7
    u += math.floor(x + 0.5) + math.trunc(x) + abs(x) * sign(x) + math.sqrt(k) + min(x, 3) + max(x, -2) + math.fmod(k, 7)
print("builtins %d %d %.15g" % (s, f, u))
