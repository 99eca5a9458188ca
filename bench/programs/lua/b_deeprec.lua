-- b_deeprec: same work as qel/b_deeprec.qel
local function deeprec(x, d)
  if d == 0 then
    return x
  else
    local r = deeprec(x + 1, d - 1) + 0.5
    return r
  end
end
local n, d = 20000, 300
local s = 0
for k = 1, n do
  s = s + deeprec(k, d)
end
print(string.format("deeprec %d", s))
