# b_struct: same work as qel/b_struct.qel (dictionaries with string keys)
def main():
    n = 200000
    p = {'x': 0.0, 'y': 0.0, 'vx': 1.0, 'vy': 0.5}
    acc, hits = 0.0, 0
    for k in range(1, n + 1):
        p['x'] = p['x'] + 0.001 * p['vx']
        p['y'] = p['y'] + 0.001 * p['vy']
        if p['x'] > 1 or p['x'] < 0:
            p['vx'] = -p['vx']
            hits = hits + 1
        if p['y'] > 1 or p['y'] < 0:
            p['vy'] = -p['vy']
            hits = hits + 1
        q = {'a': p['x'], 'b': p['y'], 'k': k}
        acc = acc + q['a'] * q['b'] + q['k'] * 1e-6
    print("struct %.15g %.15g %.15g %d" % (p['x'], p['y'], acc, hits))

main()
