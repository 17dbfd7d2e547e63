class Loc {
  foreign static set_primary(language)
  foreign static get_primary()
  foreign static set_language(language)
  foreign static get_language()
  foreign static add_language_(language, plural_forms)
  foreign static add(language, space, key, text)
  foreign static add_plural(language, space, key, texts)
  foreign static has(language, space, key)
  foreign static get(language, space, key)
  foreign static get_plural(language, space, key, count)
  foreign static get(space, key)
}

class Str {
  foreign static strip_markup(text)
  foreign static icons_apply(text)
  foreign static icons_font(name)
  foreign static fixed(value, decimals)
  foreign static upper(text)
  foreign static lower(text)
  foreign static wrap(text, width)
  foreign static path_normalize(path)
  foreign static compare_(a, b)
  foreign static compare_natural_(a, b)
}
