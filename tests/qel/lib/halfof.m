function y = halfof(x)
  y = x / 2;
