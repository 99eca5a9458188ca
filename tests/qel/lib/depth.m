function r = depth(n)
  if n <= 1
    r = 1;
  else
    r = 1 + depth(n - 1);
  end
