namespace tessik {}
