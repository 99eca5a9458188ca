function y = blockdoc(x)
/* Doubles its argument.
   y = blockdoc(x) */
  y = 2 * x;
