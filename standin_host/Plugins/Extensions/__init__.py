# The Extensions category, from every plug-in folder of the host.
from Plugins import category_path

__path__ = category_path("Extensions")
