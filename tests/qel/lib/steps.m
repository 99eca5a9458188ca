function y = steps(x)
  y = x + 1;
  y = y * 2;
  y = y - 3;
