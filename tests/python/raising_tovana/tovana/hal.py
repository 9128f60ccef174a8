raise ValueError("tovana.hal is broken")
