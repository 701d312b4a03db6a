// zo_identity.h - who the application is, to Qt, to the settings store and to the maker's web
// site. The desktop application and the plug-ins share these values, so the preferences they
// read and write live in one place.
#ifndef ZO_IDENTITY_H
#define ZO_IDENTITY_H

// The organisation name and the application name choose the settings store.
#define ZO_ORGANIZATION_NAME "QuarnLabs"
#define ZO_APPLICATION_NAME "quarnpellix4"
#define ZO_APPLICATION_VERSION "4.0.0"

// The maker's domain: the organisation domain of the settings store and the host of the
// knowledge base.
#define ZO_ORGANIZATION_DOMAIN "quarnlabs.example"

#endif
