-- Text files: a CSV of n lines written, then read back a line at a time,
-- each line's length counted and the digit that ends it added.
-- The same work and checksum line as qel/b_lines.qel and py/b_lines.py.
local n = 1000000
local name = '/tmp/lua_bench_b_lines.csv'
local f = assert(io.open(name, 'w'))
for k = 1, n do
  f:write(string.format('%d,%.6f,%d\n', k, k / 7, k % 97))
end
f:close()
local lines, chars, last = 0, 0, 0
for line in io.lines(name) do
  lines = lines + 1
  chars = chars + #line
  last = last + line:byte(#line) - 48
end
print(string.format('lines %d %d %d', lines, chars, last))
