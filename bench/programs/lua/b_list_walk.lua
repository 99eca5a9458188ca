-- b_list_walk: same work as qel/b_list_walk.qel (lists as tables)
local n = 200000
local L, C = {}, {}
for k = 1, n do
  L[k] = k
  C[#C + 1] = 2 * k
end
local a = 0
for k = 1, n do
  local x = {L[k]}
  a = a + x[1]
end
local D = {}
for k = 1, n do
  D[#D + 1] = C[k]
end
local E = {}
local b = 0
for k = 1, n do
  local v = C[k]
  E[#E + 1] = 5
  b = b + v
end
local t = 0
for k = 1, n do
  t = t + D[k] + E[k]
end
print(string.format("lists %d %d %d %d", a, b, t, #E))
