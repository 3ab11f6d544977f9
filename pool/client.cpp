// placeholder until the connection code lands
