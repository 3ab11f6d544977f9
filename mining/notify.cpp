// placeholder until the job intake lands
