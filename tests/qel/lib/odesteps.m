function stop = odesteps(t, y, flag)
  global steps
  steps = steps + 1;
  stop = false;
