function y = cubeoff(x)
  y = x^3 - 8;
