class ConfigSelection(object):
    def __init__(self, choices, default=None):
        self.choices = list(choices)
        self.value = default if default is not None else (self.choices[0] if self.choices else None)


class ConfigSubsection(object):
    """A tree of settings, reached by attribute."""


config = ConfigSubsection()
