class ActionMap(object):
    """Binds named actions of key contexts to callables of a screen."""

    def __init__(self, contexts=(), actions=None, prio=0):
        self.contexts = list(contexts)
        self.actions = dict(actions or {})
        self.prio = prio

    def bound(self, context, action):
        """The callable this map binds the action to, or None."""
        if context not in self.contexts:
            return None
        return self.actions.get(action)
