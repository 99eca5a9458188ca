function [lo, hi] = spreadvalue(x, width)
  % Used only through function values and texts by the tests.
  lo = x - width;
  hi = x + width;
