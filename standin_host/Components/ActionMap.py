class ActionMap(object):
    """Binds named actions of key contexts to callables of a screen."""

    def __init__(self, contexts=(), actions=None, prio=0):
        self.contexts = list(contexts)
        self.actions = dict(actions or {})
        self.prio = prio

    def action(self, context, action):
        """Runs the bound callable; False when this map does not bind it."""
        if context not in self.contexts or action not in self.actions:
            return False
        self.actions[action]()
        return True
