-- b_scalar_builtins: same work as qel/b_scalar_builtins.qel
local n, m = 1000000, 200000
local s = 0
for k = 1, n do
  s = s + k % 3
end
local f = 0
for k = 1, n do
  f = f + math.floor(k / 3)
end
local function sign(x) if x > 0 then return 1 elseif x < 0 then return -1 else return 0 end end
local function fix(x) if x < 0 then return math.ceil(x) else return math.floor(x) end end
local u = 0
for k = 1, m do
  local x = (k - m / 2) / 7
  u = u + math.floor(x + 0.5) + fix(x) + math.abs(x) * sign(x) + math.sqrt(k) + math.min(x, 3) + math.max(x, -2) + math.fmod(k, 7)
end
print(string.format("builtins %d %d %.15g", s, f, u))
