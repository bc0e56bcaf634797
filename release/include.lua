-- Makes the plain-text and manual-page documents of a release from our Markdown pages, so
-- that each fact is written once: a div of class "include" becomes the page it names (from,
-- relative to the document), or one part of it (part: a heading's id; "" for the text before
-- the first heading below the title), less a part (drop), its headings moved (shift).
-- "VERSION" becomes the version given as metadata.

local folder = '.'
local version = nil

local function read_page(name)
  local file = assert(io.open(pandoc.path.join({ folder, name }), 'r'), 'no page ' .. name)
  local text = file:read('a')
  file:close()
  return pandoc.read(text, 'markdown-smart').blocks
end

-- The blocks of the section whose heading has that id, up to the next heading as high, and
-- the blocks around it.
local function split(blocks, id)
  local inside, outside, level, found = {}, {}, nil, false
  for _, block in ipairs(blocks) do
    if block.t == 'Header' then
      if level and block.level <= level then level = nil end
      if not found and block.identifier == id then level, found = block.level, true end
    end
    table.insert(level and inside or outside, block)
  end
  assert(found, 'no part ' .. id)
  return inside, outside
end

-- The blocks between the page's title and its first heading below it.
local function lead(blocks)
  local taken = {}
  for index, block in ipairs(blocks) do
    if block.t == 'Header' and index > 1 then break end
    if block.t ~= 'Header' then taken[#taken + 1] = block end
  end
  return taken
end

local function include(div)
  if not div.classes:includes('include') then return nil end
  local blocks = read_page(div.attributes.from)
  local part = div.attributes.part
  if part == '' then
    blocks = lead(blocks)
  elseif part then
    blocks = split(blocks, part)
  end
  if div.attributes.drop then blocks = select(2, split(blocks, div.attributes.drop)) end
  local shift = tonumber(div.attributes.shift or '0')
  return pandoc.walk_block(pandoc.Div(blocks), {
    Header = function(heading)
      heading.level = heading.level + shift
      return heading
    end,
  }).content
end

local function versioned(text)
  if version then return (text:gsub('VERSION', version)) end
  return text
end

-- A link to another of our pages is its text alone: that page is not beside the document.
local function link(element)
  if not element.target:match('^%a+:') then return element.content end
end

local function heading(element)
  local text = pandoc.utils.stringify(element)
  if FORMAT == 'man' and element.level == 1 then return pandoc.Header(1, pandoc.text.upper(text)) end
  if FORMAT == 'plain' then
    local rule = string.rep(element.level == 1 and '=' or '-', utf8.len(text))
    return pandoc.Plain({ pandoc.Str(text), pandoc.LineBreak(), pandoc.Str(rule) })
  end
end

-- A manual page's lists are tight, as in most manual pages: one blank line before each list,
-- none between its items.
local function tight(list)
  if FORMAT ~= 'man' then return nil end
  return { pandoc.RawBlock('man', '.sp\n.PD 0'), list, pandoc.RawBlock('man', '.PD') }
end

return {
  {
    Meta = function(meta)
      folder = pandoc.path.directory(PANDOC_STATE.input_files[1])
      if meta.version then version = pandoc.utils.stringify(meta.version) end
    end,
  },
  { Div = include },
  {
    Str = function(element) element.text = versioned(element.text); return element end,
    -- A code span that the source wraps keeps no line break or indent.
    Code = function(element)
      element.text = versioned(element.text):gsub('%s+', ' ')
      return element
    end,
    CodeBlock = function(element) element.text = versioned(element.text); return element end,
  },
  { Link = link, Header = heading, BulletList = tight, OrderedList = tight },
}
