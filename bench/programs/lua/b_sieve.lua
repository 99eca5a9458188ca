-- b_sieve: same work as qel/b_sieve.qel (a table of booleans, a table of
-- integer counts)
local n = 1000000
local p = {}
for i = 1, n do p[i] = true end
p[1] = false
for i = 2, n do
  if i * i > n then break end
  if p[i] then
    for j = i * i, n, i do
      p[j] = false
    end
  end
end
local count = 0
for i = 1, n do
  if p[i] then count = count + 1 end
end
local gaps = {}
for d = 1, 200 do gaps[d] = 0 end
local last = 2
for i = 3, n do
  if p[i] then
    local d = i - last
    gaps[d] = gaps[d] + 1
    last = i
  end
end
local s = 0
for d = 1, 200 do s = s + d * gaps[d] end
print(string.format("sieve %d %d %d", count, last, s))
