-- b_growth: same work as qel/b_growth.qel (tables grown at their end, a
-- matrix as a table of rows)
local n, r, rows = 200000, 8, 5000
local a, b, f = {}, {}, {}
for k = 1, n do
  a[k] = 0.5 * k
  b[#b + 1] = a[k] - k
  f[k] = k % 3 == 0
end
local c = {}
for k = 1, rows do
  local row = {}
  c[k] = row
  for i = 1, r do
    row[i] = i + k
  end
end
local sa, sb, nf = 0, 0, 0
for k = 1, n do
  sa = sa + a[k]
  sb = sb + b[k]
  if f[k] then nf = nf + 1 end
end
local sc = 0
for k = 1, rows do
  for i = 1, r do
    sc = sc + c[k][i] * i
  end
end
print(string.format("growth %d %.15g %.15g %d %d %.15g", #a, sa, sb, nf, r * #c, sc))
