-- b_logical_stores: same work as qel/b_logical_stores.qel
local n = 1000000
local f = {}
for k = 1, n do f[k] = 0 end
for k = 1, n do
  f[k] = (k % 3 == 0) and 1 or 0
end
local g = {}
for k = 1, n do g[k] = false end
for k = 1, n do
  g[k] = k > n / 2
end
local sf, sg = 0, 0
for k = 1, n do
  sf = sf + f[k]
  if g[k] then sg = sg + 1 end
end
print(string.format("logical %d %d", sf, sg))
