-- b_struct_walk: same work as qel/b_struct_walk.qel
local n = 100000
local S, C = {}, {}
for k = 1, n do
  S[k] = {id = k, val = k * 0.5}
  C[k] = k * 2
end
local a = 0
for k = 1, n do
  local e = S[k]
  a = a + e.id * e.val
end
local b = 0
for k = 1, n do
  local c = {C[k]}
  b = b + c[1]
end
local r = {}
for k = 1, n do
  local e = S[k]
  r[k] = e.id * e.val
end
local t = 0
for k = 1, n do
  t = t + r[k]
end
print(string.format("walk %.15g %.15g %.15g", a, b, t))
