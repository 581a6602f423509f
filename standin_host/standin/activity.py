# What the host does, told to whoever listens: the demo's log and status
# line, a test. Each listener gets the kind of event and its details.
listeners = []


def tell(kind, **details):
    for listener in list(listeners):
        listener(kind, details)
