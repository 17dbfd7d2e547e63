var a = 1 Ã // expect error line 1: Error: Invalid byte 0xc3.
