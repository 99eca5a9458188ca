# b_strings_x4: same work as qel/b_strings_x4.qel
def main():
    n = 80000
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
