-- The catalogue database "tabvale", schema version 5.
--
-- Run by scripts/pgcluster.sh into a new database owned by the role "SpreadSheet", as that role
-- (so the role owns every table and may vacuum them). The library relies on these table and column
-- names; the drop and create statements of the idx_* indexes are the library's own (a full reindex
-- drops and re-creates them), so they are created here under the same names.
--
-- Columns that identify a row are NOT NULL; the others have defaults (atime and category are
-- never written by the library).
--
-- Keys: every unique key below is a constraint of its own, not one of the idx_* indexes, so it
-- stays while a full reindex has the indexes dropped, and concurrent conversions of one object
-- cannot duplicate its rows.

CREATE TABLE sheet (
  object_id     text    NOT NULL,
  owner         bigint  NOT NULL,
  title         text    DEFAULT '',
  parent_id     text    DEFAULT '',
  version       text    DEFAULT '',
  acl           json    DEFAULT '{}',
  ctime         bigint  DEFAULT 0,
  mtime         bigint  DEFAULT 0,
  brief         text    DEFAULT '',
  encrypt       boolean DEFAULT false,
  thumb         text    DEFAULT '',
  recycle       boolean DEFAULT false,
  attachment    text    DEFAULT '',
  old_parent_id text    DEFAULT '',
  link_id       text    DEFAULT '',
  commit_msg    text    DEFAULT '',
  atime         bigint  DEFAULT 0,
  category      text    DEFAULT '',
  CONSTRAINT sheet_object_id_key UNIQUE (object_id)
);

-- Permission levels: 100 "ro", 200 "rw", 300 "owner".
CREATE TABLE perm_user (
  object_id text    NOT NULL,
  uid       bigint  NOT NULL,
  perm      integer NOT NULL,
  inherit   boolean DEFAULT false,
  CONSTRAINT perm_user_object_id_uid_key UNIQUE (object_id, uid)
);

CREATE TABLE perm_group (
  object_id text    NOT NULL,
  gid       bigint  NOT NULL,
  perm      integer NOT NULL,
  inherit   boolean DEFAULT false,
  CONSTRAINT perm_group_object_id_gid_key UNIQUE (object_id, gid)
);

CREATE TABLE perm_public (
  object_id text    NOT NULL,
  perm      integer NOT NULL,
  inherit   boolean DEFAULT false,
  CONSTRAINT perm_public_object_id_key UNIQUE (object_id)
);

CREATE TABLE tag (
  object_id text   NOT NULL,
  owner     bigint NOT NULL,
  title     text   DEFAULT '',
  color     text   DEFAULT '',
  position  bigint DEFAULT 0,
  CONSTRAINT tag_object_id_key UNIQUE (object_id)
);

CREATE TABLE tag_sheet (
  sheet_object_id text NOT NULL,
  tag_object_id   text NOT NULL,
  CONSTRAINT tag_sheet_sheet_object_id_tag_object_id_key UNIQUE (sheet_object_id, tag_object_id)
);

CREATE TABLE object_shortcut (
  owner     bigint NOT NULL,
  object_id text   NOT NULL,
  CONSTRAINT object_shortcut_owner_object_id_key UNIQUE (owner, object_id)
);

-- Short link ids. Rows are never changed or deleted; ids are case-sensitive.
CREATE TABLE link (
  id        text NOT NULL,
  object_id text NOT NULL,
  category  text DEFAULT '',
  CONSTRAINT link_id_key UNIQUE (id)
);

-- Link ids handed out (ZOLT_SH_LINK::CreateId) and not necessarily indexed yet: an id is new only
-- when it is in neither table, and the key here makes two callers never get the same one.
CREATE TABLE link_reserved (
  id    text   NOT NULL,
  ctime bigint DEFAULT (extract(epoch FROM now())::bigint),
  CONSTRAINT link_reserved_id_key UNIQUE (id)
);

CREATE TABLE db_version (
  version text NOT NULL
);
INSERT INTO db_version (version) VALUES ('5');

CREATE INDEX idx_sheet_object_id ON sheet(object_id);
CREATE INDEX idx_sheet_upper_title ON sheet(UPPER(title));
CREATE INDEX idx_sheet_title ON sheet(title);
CREATE INDEX idx_sheet_owner ON sheet(owner);
CREATE INDEX idx_sheet_ctime ON sheet(ctime);
CREATE INDEX idx_sheet_mtime ON sheet(mtime);
CREATE INDEX idx_sheet_atime ON sheet(atime);
CREATE INDEX idx_sheet_parent_id ON sheet(parent_id);
CREATE INDEX idx_sheet_recycle_and_owner ON sheet(recycle, owner);
CREATE INDEX idx_link_id ON link(id);
CREATE INDEX idx_link_object_id ON link(object_id);
CREATE INDEX idx_perm_public_object_id ON perm_public(object_id);
CREATE INDEX idx_perm_user_object_id ON perm_user(object_id);
CREATE INDEX idx_perm_group_object_id ON perm_group(object_id);
-- A viewer's grants for the listing and its count, read from the index alone.
CREATE INDEX idx_perm_user_uid_object_id_perm ON perm_user(uid, object_id, perm);
CREATE INDEX idx_perm_group_gid_object_id_perm ON perm_group(gid, object_id, perm);
CREATE INDEX idx_tag_sheet_object_id ON tag_sheet(sheet_object_id);
CREATE INDEX idx_tag_sheet_tag_object_id ON tag_sheet(tag_object_id);
CREATE INDEX idx_tag_upper_title ON tag(UPPER(title));
CREATE INDEX idx_tag_title ON tag(title);
CREATE INDEX idx_tag_owner ON tag(owner);
CREATE INDEX idx_tag_owner_and_upper_title ON tag(owner, UPPER(title));
CREATE INDEX idx_tag_owner_and_title ON tag(owner, title);
CREATE INDEX idx_tag_owner_and_upper_title_color ON tag(owner, UPPER(title), color);
CREATE INDEX idx_tag_owner_and_title_color ON tag(owner, title, color);
CREATE INDEX idx_tag_position ON tag(position);
CREATE INDEX idx_object_shortcut_object_id ON object_shortcut(object_id);
