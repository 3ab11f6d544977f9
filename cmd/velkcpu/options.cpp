// placeholder until the option parser lands
