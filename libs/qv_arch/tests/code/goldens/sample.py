class Stack:
    def __init__(self):
        self.items = []

    def push(self, item):
        if item is not None and item != "":
            self.items.append(item)

    def pop(self):
        try:
            return self.items.pop()
        except IndexError:
            return None


def total(values):
    return sum(v for v in values if v > 0)


square = lambda x: x * x
