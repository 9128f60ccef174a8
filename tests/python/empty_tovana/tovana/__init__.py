"""A tovana package whose hal registers no types, for tests of unregistered results."""
