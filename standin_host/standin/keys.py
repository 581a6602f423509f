# Which actions of which key contexts each remote-control key fires.
KEYS = {
    "ok": [("SetupActions", "ok"), ("WizardActions", "ok"), ("OkCancelActions", "ok"), ("MsgBoxActions", "ok")],
    "exit": [("SetupActions", "cancel"), ("WizardActions", "back"), ("OkCancelActions", "cancel"),
             ("MsgBoxActions", "cancel")],
    "red": [("ColorActions", "red")],
    "green": [("ColorActions", "green")],
    "yellow": [("ColorActions", "yellow")],
    "blue": [("ColorActions", "blue")],
    "up": [("DirectionActions", "up"), ("WizardActions", "up"), ("MsgBoxActions", "up")],
    "down": [("DirectionActions", "down"), ("WizardActions", "down"), ("MsgBoxActions", "down")],
    "left": [("DirectionActions", "left"), ("WizardActions", "left"), ("MsgBoxActions", "left")],
    "right": [("DirectionActions", "right"), ("WizardActions", "right"), ("MsgBoxActions", "right")],
    "pageUp": [("DirectionActions", "pageUp")],
    "pageDown": [("DirectionActions", "pageDown")],
}

# Keys that a screen's list element takes when no key map of the screen binds them.
LIST_MOVES = {"up": "up", "down": "down", "left": "pageUp", "right": "pageDown",
              "pageUp": "pageUp", "pageDown": "pageDown"}
