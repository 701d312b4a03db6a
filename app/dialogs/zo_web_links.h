// zo_web_links.h - the addresses the application opens or fetches: pages of the maker's web site
// (help pages, the first-start guide's links, the downloads page), the search page of the
// maker's video channel and the update file. Every address is https; the maker's host is the
// organisation domain of zo_identity.h.
#ifndef ZO_WEB_LINKS_H
#define ZO_WEB_LINKS_H

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "zo_identity.h"

// The host of the maker's video channel.
#define ZO_VIDEO_SITE_HOST "video.example"

// Where the update file lives unless the setting UPDATE_FILE_URL names another address.
#define ZO_DEFAULT_UPDATE_FILE_URL "https://" ZO_ORGANIZATION_DOMAIN "/updates/quarnpellix4_mac.txt"

// The page at `path` (which begins with "/") of the maker's web site.
inline QUrl zoMakerPageUrl(const QString& path)
{
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(QStringLiteral(ZO_ORGANIZATION_DOMAIN));
  url.setPath(path);
  return url;
}

// The search of the maker's video channel for the product.
inline QUrl zoVideoSearchUrl()
{
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(QStringLiteral(ZO_VIDEO_SITE_HOST));
  url.setPath(QStringLiteral("/user/quarnlabs/search"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("query"), QStringLiteral("pellix"));
  url.setQuery(query);
  return url;
}

#endif
