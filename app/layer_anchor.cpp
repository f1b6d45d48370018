// Gives every static layer at least one translation unit.
[[maybe_unused]] static int layer_anchor() { return 0; }
