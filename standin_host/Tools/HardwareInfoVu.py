# The box model. The stand-in's box is whatever a test or the terminal host
# makes it; DRIVERMANAGER_BOX_MODEL gives the first value.
import os

_model = [os.environ.get("DRIVERMANAGER_BOX_MODEL", "solo2")]


def set_device_name(model):
    _model[0] = model


class HardwareInfoVu(object):
    def get_device_name(self):
        return _model[0]
