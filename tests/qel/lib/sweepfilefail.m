function r = sweepfilefail(x)
  y = x * 2;
  r = y + undefined_in_file;
