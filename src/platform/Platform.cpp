// The platform library's interfaces and their Linux implementations live beside this file.
