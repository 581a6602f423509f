# The Orvane panel: a plug-in of the host whose one menu entry opens the
# driver manager, the module package in DriverManager/ beside this file.
