// The ranking page's script. The game binds the object "Rank" (its method getClass asks the
// game server for a ladder's page) and calls initRankTable, insertColumn and convert_avatar
// on this window with the server's rows. Cells go into the page as text; the one piece of
// markup a cell may be is a flag or avatar picture, rebuilt here from its address alone.
(function () {
  'use strict';

  var ladders = [['ladder1', 'Season'], ['ladder2', 'Last 24 hours']];
  var currentType = 'ladder1';
  var currentPage = 0;

  function byId(id) { return document.getElementById(id); }
  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }
  function element(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = String(text);
    return e;
  }

  function ask(type, page) {
    if (window.Rank && typeof window.Rank.getClass === 'function') window.Rank.getClass(type, page);
  }

  function showTabs() {
    var holder = byId('tabs');
    clear(holder);
    ladders.forEach(function (ladder) {
      var tab = element('span', ladder[0] === currentType ? 'tab selected' : 'tab', ladder[1]);
      tab.dataset.type = ladder[0];
      tab.addEventListener('click', function () { ask(ladder[0], 0); });
      holder.appendChild(tab);
    });
  }

  // Addresses a picture may come from: the game's web host, the game's own resources and
  // inline pictures. Anything else (script addresses, local files) shows no picture.
  function safeSource(src) {
    return /^https:\/\/[^\s"'<>]+$/.test(src) || /^asset:\/\/kest_resource\/[^\s"'<>]+$/.test(src) ||
      /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+\/=]+$/.test(src);
  }

  // A flag or avatar picture written as the server writes it, and nothing more.
  var picture = /^<img\s+class="(flag|avatar)"\s+src="([^"<>]*)"\s*\/?>$/;

  function cellContent(td, text) {
    var match = picture.exec(text);
    if (match && safeSource(match[2])) {
      var img = document.createElement('img');
      img.className = match[1];
      img.alt = '';
      // Avatars wait for convert_avatar: the social service's pictures come after the rows.
      if (match[1] === 'avatar') img.dataset.src = match[2];
      else img.src = match[2];
      td.appendChild(img);
      return;
    }
    td.textContent = text;
  }

  window.initRankTable = function (titles, type, page) {
    currentType = String(type);
    currentPage = Number(page) || 0;
    var head = byId('titles');
    clear(head);
    clear(byId('rows'));
    (titles || []).forEach(function (title) { head.appendChild(element('th', '', title)); });
    byId('page').textContent = String(currentPage);
    showTabs();
  };

  window.insertColumn = function (row, marked) {
    var tr = element('tr', marked === true ? 'marked' : '');
    for (var i = 0; i < row.length; ++i) {
      var td = document.createElement('td');
      if (i === 0) td.textContent = String(row[0]);
      else cellContent(td, String(row[i]));
      tr.appendChild(td);
    }
    byId('rows').appendChild(tr);
  };

  window.convert_avatar = function () {
    var avatars = document.querySelectorAll('#rows img.avatar');
    for (var i = 0; i < avatars.length; ++i) {
      if (avatars[i].dataset.src && !avatars[i].getAttribute('src')) avatars[i].src = avatars[i].dataset.src;
    }
  };

  byId('previous').addEventListener('click', function () { if (currentPage > 0) ask(currentType, currentPage - 1); });
  byId('next').addEventListener('click', function () { ask(currentType, currentPage + 1); });
  showTabs();
})();
