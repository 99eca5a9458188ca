# b_vecarith_4e6: same work as qel/b_vecarith_4e6.qel
import numpy as np

def main():
    n = 4000000
    reps = 15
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
