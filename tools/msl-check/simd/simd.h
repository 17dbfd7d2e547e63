// Empty: the Metal standard library stub (../metal_stdlib) declares the vector types.
