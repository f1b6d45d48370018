namespace vollan {}
