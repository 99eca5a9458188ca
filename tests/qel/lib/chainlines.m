function r = chainlines(n)
  r = 0;
  for k = 1:n
    t = 2 + 1 / k;
    r = r + t * 0.5;
    t = -t;
  end
  if n > 3
    r = r + t * nosuch;
  end
  r = r - t;
