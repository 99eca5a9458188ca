function r = chainfail(n)
  s = 0;
  for k = 1:n
    s = s + 1 / (2 * k - 1);
    t = -s * 2;
  end
  if n > 2
    r = s + t * [1 2] * [3 4];
  end
  r = s + t * missing_in_chain;
