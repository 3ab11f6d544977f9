// placeholder until the chain primitives land
